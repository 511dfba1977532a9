#include "platform/process.hpp"

#include <windows.h>

#include <cstdio>

namespace brivon::platform::process {

// A process that hangs in its end keeps the single-instance mutex and window, so every later
// launch would fail: TerminateProcess runs no code of the process's at all.
void end(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code)) == FALSE) ExitProcess(static_cast<UINT>(code));
  // The process is on its way out; this thread goes with it.
  for (;;) Sleep(INFINITE);
}

}  // namespace brivon::platform::process
