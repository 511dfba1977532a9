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

#include "platform/toast.hpp"

namespace brivon::platform::win32 {

struct AppIdRegistration {
  std::string app_id;
  std::string display_name;
  std::span<const std::uint8_t> icon_png;  // written to icon_file and named as the icon; empty: no icon
  std::filesystem::path icon_file;
};

// The registry key of the id, below HKEY_CURRENT_USER.
[[nodiscard]] std::wstring app_id_key(std::string_view app_id);

// Writes the icon file whole, creating its folder first. A failure carries the Windows code as an
// HRESULT, or, where the C++ library reports an errno value, that value's own text.
[[nodiscard]] std::expected<void, ToastFailure> write_app_icon(const std::filesystem::path& file,
                                                              std::span<const std::uint8_t> png);

// Registers the id, or repairs a registration of ours:
// - not registered: the icon file is written, then the key with the display name and, when the
//   icon could be written, the icon; an icon that cannot be written leaves the name alone, which
//   is enough for a toast;
// - registered by us (its icon is our icon file, or it has no icon and our display name) while
//   our icon file is missing: the icon file is written again and named;
// - registered otherwise (by an installer): nothing is touched.
// A failure is the failing registry call's, and leaves no partial registration behind.
[[nodiscard]] std::expected<void, ToastFailure> register_app_id(const AppIdRegistration& registration);

}  // namespace brivon::platform::win32
