#include "platform/win32/process_start.hpp"

#include <shobjidl.h>

#include "platform/win32/wide.hpp"

namespace brivon::platform {

void start_process(std::string_view app_id) { win32::start_process(app_id, win32::ProcessStartCalls::system()); }

}  // namespace brivon::platform

namespace brivon::platform::win32 {

ProcessStartCalls ProcessStartCalls::system() {
  return ProcessStartCalls{
      .set_default_dll_directories = [](DWORD flags) { return SetDefaultDllDirectories(flags); },
      .set_app_user_model_id = [](PCWSTR app_id) { return SetCurrentProcessExplicitAppUserModelID(app_id); },
  };
}

void start_process(std::string_view app_id, const ProcessStartCalls& calls) {
  // The application's folder, System32 and folders added with AddDllDirectory: what Microsoft's
  // "Dynamic-Link Library Security" recommends for every process. FALSE only on a Windows 7
  // without KB2533623, which keeps the standard search.
  if (calls.set_default_dll_directories) (void)calls.set_default_dll_directories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Before any window: the shell reads it when the first window appears. A failure (an id longer
  // than 128 characters, which ours is not) leaves the id Windows would make up.
  if (calls.set_app_user_model_id && !app_id.empty()) (void)calls.set_app_user_model_id(to_wide(app_id).c_str());
}

}  // namespace brivon::platform::win32
