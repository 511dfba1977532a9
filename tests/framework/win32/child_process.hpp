#pragma once
// Starting a test program of the suite's own with its standard output and error in a file.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/framework/autostart.hpp"

namespace brivon::testing {

// Starts `program` with the command-line tail `arguments`, its standard output and error written
// to `output` (created afresh); the caller closes both handles of the answer.
inline std::optional<PROCESS_INFORMATION> start_with_output(const std::filesystem::path& program,
                                                            const std::wstring& arguments,
                                                            const std::filesystem::path& output) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = file;
  startup.hStdError = file;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command = platform::framework::win32::quote_argument(program.wstring()) + L" " + arguments;
  PROCESS_INFORMATION process{};
  const BOOL created =
      CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(file);
  if (!created) return std::nullopt;
  return process;
}

}  // namespace brivon::testing
