#include "platform/win32/wmi_error_text.hpp"

#include <fmt/format.h>

#include <string_view>

#include "platform/system_error.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::win32 {

std::optional<std::string> module_message(HMODULE module, std::uint32_t code) {
  // A null module would make FormatMessageW search the program's own resources.
  if (module == nullptr) return std::nullopt;
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  std::wstring_view message(buffer, length);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'\t')) {
    message.remove_suffix(1);
  }
  std::optional<std::string> text;
  if (!message.empty()) text = to_utf8(message);
  LocalFree(buffer);
  return text;
}

HMODULE wmi_message_module() {
  static const HMODULE module = [] () -> HMODULE {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    // By its full path: a bare name would be looked for along the search path too.
    const std::wstring path = std::wstring(folder, length) + L"\\wbem\\wmiutils.dll";
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return module;
}

std::string wmi_error_text(const WmiError& error, HMODULE messages) {
  if (!error.hresult) return error.what;
  auto message = module_message(messages, *error.hresult);
  if (!message) message = system_error::windows_message(*error.hresult);
  if (message) return fmt::format("{}: {} (0x{:08X})", error.what, *message, *error.hresult);
  return fmt::format("{}: 0x{:08X}", error.what, *error.hresult);
}

}  // namespace brivon::platform::win32
