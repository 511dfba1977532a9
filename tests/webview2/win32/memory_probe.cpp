// Prints the private bytes and the working set of the running processes of an executable name,
// for the end-to-end script's measurement (Wine has no Task Manager to read them from).
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: memory_probe <executable name>\n", stderr);
    return 2;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, argv[1]) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
    if (!process) continue;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
      std::printf("pid %lu: private bytes %.1f MiB, working set %.1f MiB (peak %.1f MiB)\n", entry.th32ProcessID,
                  static_cast<double>(counters.PrivateUsage) / 1048576.0,
                  static_cast<double>(counters.WorkingSetSize) / 1048576.0,
                  static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0);
      ++found;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found > 0 ? 0 : 1;
}
