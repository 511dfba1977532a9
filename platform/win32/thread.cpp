#include "platform/thread.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace brivon::platform::thread {
namespace {
thread_local std::string current_thread_name;
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
}  // namespace

void set_current_name(std::string_view name) {
  current_thread_name.assign(name);
  // SetThreadDescription exists from Windows 10 1607 on; look it up rather than require it.
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    set_description(GetCurrentThread(), win32::to_wide(name).c_str());
  }
}

std::string current_name() {
  return current_thread_name;
}

}  // namespace brivon::platform::thread
