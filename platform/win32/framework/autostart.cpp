// The Run value is read by Explorer at logon as a command line, split by the same rules as
// CommandLineToArgvW: every word is therefore quoted, so that a space in a folder name can never
// start another program ("C:\Program Files\..." unquoted would run "C:\Program" first).
#include "platform/win32/framework/autostart.hpp"

#include <windows.h>

#include <cwchar>
#include <optional>

#include "platform/win32/framework/system.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32 {
namespace {

std::string key_text(const AutostartEntry& entry) {
  return platform::win32::to_utf8(L"HKEY_CURRENT_USER\\" + entry.key + L"\\" + entry.name);
}

// Windows compares file names without regard to case.
bool same_path(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether a command line starts `executable`, read as Explorer reads a Run value: a quoted
// program name runs up to the next quote; an unquoted one may hold spaces (CreateProcess tries
// the longer names too), so it names the program when the program's path is followed by the end
// or by white space before the arguments.
bool command_starts(std::wstring_view command, std::wstring_view executable) {
  while (!command.empty() && (command.front() == L' ' || command.front() == L'\t')) command.remove_prefix(1);
  if (command.empty() || executable.empty()) return false;
  if (command.front() == L'"') {
    command.remove_prefix(1);
    return same_path(command.substr(0, command.find(L'"')), executable);
  }
  if (command.size() < executable.size() || !same_path(command.substr(0, executable.size()), executable)) {
    return false;
  }
  return command.size() == executable.size() || command[executable.size()] == L' ' ||
         command[executable.size()] == L'\t';
}

// The Run value's command line with its environment variables expanded (a REG_EXPAND_SZ value, as
// installers write with %LOCALAPPDATA%); nothing when there is no value or it holds no text,
// which starts nothing.
FwResult<std::optional<std::wstring>> run_command(const AutostartEntry& entry) {
  constexpr DWORD TEXT_TYPES = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, entry.key.c_str(), entry.name.c_str(), TEXT_TYPES, &type, nullptr,
                                &size);
  std::wstring text;
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    text.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, entry.key.c_str(), entry.name.c_str(), TEXT_TYPES, &type, text.data(),
                          &size);
    if (status == ERROR_SUCCESS) break;
  }
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::nullopt;
  if (status != ERROR_SUCCESS) {
    return std::unexpected(system_error_text(join({"could not read ", key_text(entry)}), status));
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (type != REG_EXPAND_SZ) return text;
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  std::wstring expanded(needed, L'\0');
  if (needed == 0 || ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) != needed) {
    return std::unexpected(system_error_text(join({"could not read ", key_text(entry)}), GetLastError()));
  }
  expanded.resize(needed - 1);
  return expanded;
}

}  // namespace

std::wstring quote_argument(std::wstring_view word) {
  // Backslashes are literal except before a quote, where each pair stands for one backslash;
  // so the ones before a quote (and before the closing quote) are doubled.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

FwResult<std::wstring> autostart_command(const AutostartEntry& entry) {
  if (entry.executable.empty() || entry.executable.find(L'"') != std::wstring::npos) {
    return std::unexpected(
        join({"the program's path ", platform::win32::to_utf8(entry.executable), " cannot start with Windows"}));
  }
  std::wstring command = L"\"" + entry.executable + L"\"";
  for (const auto& arg : entry.args) command += L" " + quote_argument(arg);
  return command;
}

FwStatus enable_autostart(const AutostartEntry& entry) {
  auto made = autostart_command(entry);
  if (!made) return std::unexpected(made.error());
  const std::wstring& command = *made;
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, entry.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return std::unexpected(system_error_text(join({"could not write ", key_text(entry)}), status));
  }
  status = RegSetValueExW(key, entry.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    return std::unexpected(system_error_text(join({"could not write ", key_text(entry)}), status));
  }
  if (!entry.approval_key.empty()) {
    status = RegDeleteKeyValueW(HKEY_CURRENT_USER, entry.approval_key.c_str(), entry.name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(
          system_error_text(join({"could not switch on the start-up entry ", key_text(entry)}), status));
    }
  }
  return {};
}

FwStatus disable_autostart(const AutostartEntry& entry) {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, entry.key.c_str(), entry.name.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(system_error_text(join({"could not remove ", key_text(entry)}), status));
  }
  return {};
}

FwResult<bool> autostart_enabled(const AutostartEntry& entry) {
  auto command = run_command(entry);
  if (!command) return std::unexpected(command.error());
  if (!*command || !command_starts(**command, entry.executable)) return false;
  if (entry.approval_key.empty()) return true;
  BYTE approval[16]{};
  DWORD size = sizeof(approval);
  const LSTATUS switched = RegGetValueW(HKEY_CURRENT_USER, entry.approval_key.c_str(), entry.name.c_str(),
                                        RRF_RT_REG_BINARY, nullptr, approval, &size);
  // A switch we cannot read (missing, of another type, longer than Task Manager writes) leaves
  // the entry on, as Explorer does.
  if (switched != ERROR_SUCCESS || size == 0) return true;
  return (approval[0] & 1u) == 0;
}

FwResult<std::wstring> own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::unexpected(system_error_text("could not find the program's own executable", GetLastError()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return std::unexpected("the program's own path is too long");
    path.resize(path.size() * 2);
  }
}

}  // namespace brivon::platform::framework::win32
