#include "platform/system_error.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace brivon::platform::system_error {

std::optional<std::string> windows_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return std::nullopt;
  }
  std::wstring message(buffer, length);
  LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'\t')) {
    message.pop_back();
  }
  if (message.empty()) {
    return std::nullopt;
  }
  return win32::to_utf8(message);
}

std::string os_message(int code) {
  return windows_message(static_cast<std::uint32_t>(code)).value_or("Unknown error");
}

int last_os_error() {
  return static_cast<int>(GetLastError());
}

}  // namespace brivon::platform::system_error
