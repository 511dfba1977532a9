#pragma once
// What the stand-in runtime DLL's creation export was last called with (test_runtime_dll.cpp),
// read by the runtime tests through its export brivon_test_recorded_call.
#include <windows.h>

struct RecordedCall {
  int calls;
  int first_argument;
  int runtime_type;
  wchar_t user_data_folder[MAX_PATH];
  int options_given;
  // Read through the options' ICoreWebView2EnvironmentOptions, when given.
  wchar_t additional_browser_arguments[256];
  wchar_t target_compatible_browser_version[64];
};
