// Unhandled structured exceptions become crash events; the previous filter (or the system's
// default handling) then runs as it would have. A watchdog thread, idle until a crash arms it,
// ends the process should the report (or what follows it) hang.
#include <windows.h>

#include <array>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "platform/common/crash_report/internal.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::crash_report::detail {
namespace {

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
bool installed = false;

std::string exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return fmt::format("0x{:08X}", code);
  }
}

HANDLE watchdog_wake = nullptr;
std::atomic<bool> watchdog_armed{false};
std::atomic<unsigned> watchdog_code{ABORT_CRASH_CODE};

DWORD WINAPI run_watchdog(LPVOID wake) {
  WaitForSingleObject(static_cast<HANDLE>(wake), INFINITE);
  Sleep(static_cast<DWORD>(CRASH_DEADLINE.count()));
  TerminateProcess(GetCurrentProcess(), watchdog_code.load());
  return 0;
}

// Started once and never stopped: a thread started in a crashed process might not start (the
// crash may hold the loader's lock).
void start_watchdog() {
  if (watchdog_wake != nullptr) return;
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) return;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, run_watchdog, wake, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    CloseHandle(wake);
    return;
  }
  CloseHandle(thread);
  watchdog_wake = wake;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                         ? pointers->ExceptionRecord->ExceptionCode
                         : 0;
  arm_crash_watchdog(code != 0 ? code : ABORT_CRASH_CODE);
  capture_crash(exception_name(code), fmt::format("unhandled exception 0x{:08X}", code), capture_current_stack(2),
                Mechanism{.type = "UnhandledExceptionFilter", .handled = false, .synthetic = true});
  if (previous_filter != nullptr) return previous_filter(pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string module_name(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::array<wchar_t, MAX_PATH> path{};
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  std::wstring_view name(path.data(), length);
  // Only the module's file name: its folder may carry the user's name.
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  return win32::to_utf8(name);
}

}  // namespace

void arm_crash_watchdog(unsigned code) {
  if (watchdog_armed.exchange(true)) return;
  watchdog_code.store(code);
  if (watchdog_wake != nullptr) SetEvent(watchdog_wake);
}

Stacktrace capture_current_stack(int skip) {
  std::array<void*, 62> addresses{};
  const USHORT count = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(addresses.size()),
                                             addresses.data(), nullptr);
  Stacktrace stack;
  for (int i = count - 1; i >= 0; --i) {
    Frame frame;
    const void* address = addresses[static_cast<std::size_t>(i)];
    frame.instruction_addr = fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(address));
    frame.package = module_name(address);
    stack.frames.push_back(std::move(frame));
  }
  return stack;
}

void install_system_crash_handlers() {
  if (installed) return;
  start_watchdog();
  previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
  installed = true;
}

void remove_system_crash_handlers() {
  if (!installed) return;
  SetUnhandledExceptionFilter(previous_filter);
  installed = false;
}

}  // namespace brivon::platform::crash_report::detail
