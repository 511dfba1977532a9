#pragma once
// The pages' nine commands. The window framework hands every command call of a page to
// dispatch_command, which recognises the names, takes each command's arguments and shared states
// in a fixed order, runs its body and answers through the call's one-time channel, all before it
// returns. The listing, the refresh and the brightness write run as monitored operations.
#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"

namespace brivon::commands {

inline constexpr std::string_view TELEMETRY_CHANGED_EVENT = "brivon://telemetry-changed";

// Answers whether the call named one of the nine commands (also when its arguments were
// refused); a handled call has been answered. A call it does not handle comes back untouched and
// unanswered, for the framework's own rejection (platform::framework::reject_unknown_command).
bool dispatch_command(platform::framework::CommandCall& call);

// The back-end tag of a monitor id for failure reports: "ddc", "wmi" or none.
[[nodiscard]] std::optional<std::string_view> backend_tag(std::string_view monitor_id);

}  // namespace brivon::commands
