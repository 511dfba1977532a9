#pragma once
// Start with Windows: a value under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
// named after the application, holding the quoted path of the executable (and any arguments).
// Task Manager's start-up list can switch such an entry off without removing it, by a value of
// the same name under ...\Explorer\StartupApproved\Run; the entry is then off for us too.
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

inline constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t APPROVAL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

struct AutostartEntry {
  std::wstring key;           // under HKEY_CURRENT_USER
  std::wstring approval_key;  // Task Manager's switches, under HKEY_CURRENT_USER
  std::wstring name;          // the value's name in both
  std::wstring executable;
  std::vector<std::wstring> args;
};

// One word of a command line, quoted so that CommandLineToArgvW (and the C runtime) read it back
// unchanged whatever it holds: spaces, quotes and backslashes before them.
[[nodiscard]] std::wstring quote_argument(std::wstring_view word);
// The value's text: the quoted executable, then the quoted arguments. The program's own name is
// read without escapes (up to the next quote), so a path holding a quote (which no Windows file
// name can) is refused.
[[nodiscard]] FwResult<std::wstring> autostart_command(const AutostartEntry& entry);

// Writes the value and clears a switch-off of Task Manager's, which would otherwise keep it off.
[[nodiscard]] FwStatus enable_autostart(const AutostartEntry& entry);
// Removing an entry that is not there succeeds.
[[nodiscard]] FwStatus disable_autostart(const AutostartEntry& entry);
// On when the value starts `executable` (compared as Windows compares paths: without regard to
// case, quoted or not, arguments aside, environment variables of a REG_EXPAND_SZ value expanded)
// and Task Manager has not switched it off (its value's first byte odd). A value that starts
// another program is off; enabling rewrites it.
[[nodiscard]] FwResult<bool> autostart_enabled(const AutostartEntry& entry);

// The path of the running executable.
[[nodiscard]] FwResult<std::wstring> own_executable();

}  // namespace brivon::platform::framework::win32
