// A DLL for the quit test whose detach code waits for a worker of its own to finish, as a DLL's
// detach code may wait for a lock one of its threads holds. ExitProcess ends the worker first and
// then runs this detach code, which waits for ever: the deadlock its documentation warns of. An
// end that runs no detach code (TerminateProcess) is not held up by it.
#include <windows.h>

namespace {

HANDLE finished = nullptr;

DWORD WINAPI work(void*) {
  Sleep(INFINITE);
  SetEvent(finished);
  return 0;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL start_worker() {
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (finished == nullptr) return FALSE;
  HANDLE thread = CreateThread(nullptr, 0, work, nullptr, 0, nullptr);
  if (thread == nullptr) return FALSE;
  CloseHandle(thread);
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && finished != nullptr) WaitForSingleObject(finished, INFINITE);
  return TRUE;
}
