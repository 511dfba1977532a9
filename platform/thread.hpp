#pragma once
// Thread names. Worker names are part of the program's behaviour (they show in debuggers and
// crash reports), so every thread of the program's own sets one.
#include <string>
#include <string_view>

namespace brivon::platform::thread {

// Names the calling thread. The full name is kept for current_name(); the system may shorten
// what it shows (Linux keeps 15 bytes).
void set_current_name(std::string_view name);

// The name given to the calling thread by set_current_name, empty when it was never named.
[[nodiscard]] std::string current_name();

}  // namespace brivon::platform::thread
