#pragma once
// Start at login as an XDG autostart entry: "<identifier>.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, normally ~/.config/autostart).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::gtk {

struct AutostartEntry {
  std::filesystem::path file;  // the .desktop file
  std::string name;            // shown by the desktop's start-up settings
  std::string executable;
  std::vector<std::string> args;
};

// The entry's text. The Exec line quotes every word by the Desktop Entry rules, so that no
// character of a path or an argument can change which program runs or with what.
[[nodiscard]] std::string desktop_entry_text(const AutostartEntry& entry);

[[nodiscard]] FwStatus enable_autostart(const AutostartEntry& entry);
[[nodiscard]] FwStatus disable_autostart(const AutostartEntry& entry);
// On when the file exists, its Exec line starts `executable` (arguments aside; the paths compared
// with links resolved, a bare name looked up on the search path) and the desktop has not switched
// it off (Hidden, or GNOME's own key). Enabling rewrites an entry that starts something else.
[[nodiscard]] FwResult<bool> autostart_enabled(const AutostartEntry& entry);

}  // namespace brivon::platform::framework::gtk
