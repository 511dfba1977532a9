#include "platform/user_notice.hpp"

#include <windows.h>

#include <atomic>

#include "platform/win32/wide.hpp"

namespace brivon::platform::user_notice {

void tell_failure(std::string_view text) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  const std::wstring wide = platform::win32::to_wide(text);
  MessageBoxW(nullptr, wide.c_str(), L"Brivon", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace brivon::platform::user_notice
