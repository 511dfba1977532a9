#include "platform/win32/app_id_registration.hpp"

#include <windows.h>

#include <system_error>

#include "platform/win32/wide.hpp"

namespace brivon::platform::win32 {
namespace {

std::uint32_t hresult_of(DWORD code) {
  return static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code));
}

// The icon file, written whole before the registration names it.
std::expected<void, std::uint32_t> write_icon(const std::filesystem::path& file, std::span<const std::uint8_t> png) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(hresult_of(static_cast<DWORD>(error.value())));
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(hresult_of(GetLastError()));
  DWORD written = 0;
  const bool ok = WriteFile(handle, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) != FALSE &&
                  written == png.size();
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  if (!ok) return std::unexpected(hresult_of(code == ERROR_SUCCESS ? ERROR_WRITE_FAULT : code));
  return {};
}

LSTATUS set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring app_id_key(std::string_view app_id) {
  return L"Software\\Classes\\AppUserModelId\\" + to_wide(app_id);
}

std::expected<void, std::uint32_t> register_app_id(const AppIdRegistration& registration) {
  const std::wstring key_path = app_id_key(registration.app_id);
  HKEY existing = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
    // Registered before, by this program or by an installer: theirs to keep.
    RegCloseKey(existing);
    return {};
  }
  const bool with_icon = !registration.icon_png.empty();
  if (with_icon) {
    if (auto written = write_icon(registration.icon_file, registration.icon_png); !written) return written;
  }
  HKEY key = nullptr;
  if (const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_SET_VALUE, nullptr, &key, nullptr);
      status != ERROR_SUCCESS) {
    return std::unexpected(hresult_of(static_cast<DWORD>(status)));
  }
  LSTATUS status = set_text(key, L"DisplayName", to_wide(registration.display_name));
  if (status == ERROR_SUCCESS && with_icon) status = set_text(key, L"IconUri", registration.icon_file.wstring());
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    // Half a registration would count as one at the next start and never be completed.
    RegDeleteKeyW(HKEY_CURRENT_USER, key_path.c_str());
    return std::unexpected(hresult_of(static_cast<DWORD>(status)));
  }
  return {};
}

}  // namespace brivon::platform::win32
