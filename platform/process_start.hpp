#pragma once
// What the program's process does first, before anything else of the program runs: main calls it
// as its first statement.
#include <string_view>

namespace brivon::platform {

// On Windows: libraries loaded by name from here on are looked for only in the program's folder,
// System32 and folders added on purpose, never in the current folder or along PATH; and the
// process takes `app_id` as its AppUserModelID before it has any window, so that the taskbar, its
// toasts and the WebView2 policies keyed by that id all know it by the one name. Elsewhere:
// nothing. Neither step can be reported yet (there is no log); a system without them goes on.
void start_process(std::string_view app_id);

}  // namespace brivon::platform
