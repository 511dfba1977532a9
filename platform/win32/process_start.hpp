#pragma once
// The Windows side of start_process (platform/process_start.hpp), with the two system calls it
// makes replaceable, so that a test can see what is called and in which order.
#include <windows.h>

#include <functional>
#include <string_view>

#include "platform/process_start.hpp"

namespace brivon::platform::win32 {

struct ProcessStartCalls {
  std::function<BOOL(DWORD flags)> set_default_dll_directories;
  std::function<HRESULT(PCWSTR app_id)> set_app_user_model_id;

  // SetDefaultDllDirectories and SetCurrentProcessExplicitAppUserModelID.
  [[nodiscard]] static ProcessStartCalls system();
};

// First the DLL search (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), then the AppUserModelID.
void start_process(std::string_view app_id, const ProcessStartCalls& calls);

}  // namespace brivon::platform::win32
