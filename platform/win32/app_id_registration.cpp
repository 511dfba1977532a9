#include "platform/win32/app_id_registration.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "platform/win32/wide.hpp"

namespace brivon::platform::win32 {
namespace {

ToastFailure windows_failure(DWORD code) {
  return ToastFailure{static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code)), {}};
}

// The C++ library reports the system's own codes in the system category and errno values in the
// generic one; each is shown in its own form.
ToastFailure library_failure(const std::error_code& error) {
  if (error.category() == std::system_category()) return windows_failure(static_cast<DWORD>(error.value()));
  return ToastFailure{std::nullopt, fmt::format("{} (os error {})", error.message(), error.value())};
}

std::optional<std::wstring> registered_text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

LSTATUS set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool file_missing(const std::filesystem::path& file) {
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// An existing registration: repaired when it is ours and our icon file is gone. Whatever fails
// here leaves the registration as it was, which still names the program.
void repair(const std::wstring& key_path, const AppIdRegistration& registration) {
  if (registration.icon_png.empty()) return;
  const std::wstring icon = registration.icon_file.wstring();
  const auto icon_uri = registered_text(key_path, L"IconUri");
  const bool ours = icon_uri ? *icon_uri == icon
                             : registered_text(key_path, L"DisplayName") == to_wide(registration.display_name);
  if (!ours || (icon_uri && !file_missing(registration.icon_file))) return;
  if (!write_app_icon(registration.icon_file, registration.icon_png)) return;
  if (icon_uri) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  (void)set_text(key, L"IconUri", icon);
  RegCloseKey(key);
}

}  // namespace

std::wstring app_id_key(std::string_view app_id) {
  return L"Software\\Classes\\AppUserModelId\\" + to_wide(app_id);
}

std::expected<void, ToastFailure> write_app_icon(const std::filesystem::path& file, std::span<const std::uint8_t> png) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(library_failure(error));
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(windows_failure(GetLastError()));
  DWORD written = 0;
  const bool ok = WriteFile(handle, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) != FALSE &&
                  written == png.size();
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  if (!ok) return std::unexpected(windows_failure(code == ERROR_SUCCESS ? ERROR_WRITE_FAULT : code));
  return {};
}

std::expected<void, ToastFailure> register_app_id(const AppIdRegistration& registration) {
  const std::wstring key_path = app_id_key(registration.app_id);
  HKEY existing = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
    RegCloseKey(existing);
    repair(key_path, registration);
    return {};
  }
  const bool with_icon =
      !registration.icon_png.empty() && write_app_icon(registration.icon_file, registration.icon_png).has_value();
  HKEY key = nullptr;
  if (const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_SET_VALUE, nullptr, &key, nullptr);
      status != ERROR_SUCCESS) {
    return std::unexpected(windows_failure(static_cast<DWORD>(status)));
  }
  LSTATUS status = set_text(key, L"DisplayName", to_wide(registration.display_name));
  if (status == ERROR_SUCCESS && with_icon) status = set_text(key, L"IconUri", registration.icon_file.wstring());
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    // Half a registration would count as one at the next start and never be completed.
    RegDeleteKeyW(HKEY_CURRENT_USER, key_path.c_str());
    return std::unexpected(windows_failure(static_cast<DWORD>(status)));
  }
  return {};
}

}  // namespace brivon::platform::win32
