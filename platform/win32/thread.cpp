#include "platform/thread.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace brivon::platform::thread {
namespace {
thread_local std::string current_thread_name;
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
// Stack kept for the crash handlers should the thread's stack overflow, as the crash handlers
// keep on the main thread: enough to hand the exception to their reporter thread.
constexpr ULONG CRASH_STACK_GUARANTEE = 32 * 1024;
}  // namespace

void set_current_name(std::string_view name) {
  current_thread_name.assign(name);
  // Every thread of the program's own is named here, at its start.
  ULONG guarantee = CRASH_STACK_GUARANTEE;
  SetThreadStackGuarantee(&guarantee);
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
