#pragma once
// The shell's registration of an application id for the current user, under
// HKEY_CURRENT_USER\Software\Classes\AppUserModelId\<id>: a display name and an icon file. An
// unpackaged desktop program needs it (or a Start menu shortcut carrying the id, which only an
// installer makes) before Windows shows its toasts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace brivon::platform::win32 {

struct AppIdRegistration {
  std::string app_id;
  std::string display_name;
  std::span<const std::uint8_t> icon_png;  // written to icon_file and named as the icon; empty: no icon
  std::filesystem::path icon_file;
};

// The registry key of the id, below HKEY_CURRENT_USER.
[[nodiscard]] std::wstring app_id_key(std::string_view app_id);

// Registers the id unless it is registered already, in which case nothing is touched. A failure
// is the failing call's HRESULT, and leaves no partial registration behind.
[[nodiscard]] std::expected<void, std::uint32_t> register_app_id(const AppIdRegistration& registration);

}  // namespace brivon::platform::win32
