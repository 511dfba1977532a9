#pragma once
// Well-known per-user folders.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brivon::platform::known_folders {

// The user's roaming application-data folder (Windows: FOLDERID_RoamingAppData; Linux: the XDG
// data home, $XDG_DATA_HOME or ~/.local/share). The error is a text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> roaming_app_data();

// The per-application log folder for an application identifier (Windows: the local
// application-data folder joined with the identifier and "logs"; Linux: the XDG data home joined
// with the identifier and "logs").
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_log_dir(std::string_view identifier);

}  // namespace brivon::platform::known_folders
