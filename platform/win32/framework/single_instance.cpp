// The mutex is only a marker: created, never owned, closed by Windows when its holder ends, so a
// crashed instance never blocks the next start. The names carry the user's SID as well as the
// identifier, so that another user's instance on the same desktop is neither found nor blocking.
// A launch that finds the mutex but no window yet (the first instance is still starting) looks
// again for a few seconds; the first instance answers WM_COPYDATA only once its loop runs.
#include "platform/win32/framework/single_instance.hpp"

#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "platform/win32/framework/system.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32 {
namespace {

constexpr std::string_view MARKER = "brivon-launch-1";
constexpr int FIND_TRIES = 50;
constexpr auto FIND_PAUSE = std::chrono::milliseconds(100);
constexpr UINT SEND_TIMEOUT_MS = 10000;

bool valid_utf8(std::string_view text) {
  if (text.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0;
}

FwResult<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
    return std::unexpected(system_error_text("could not read the user of this process", GetLastError()));
  }
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (read == FALSE) return std::unexpected(system_error_text("could not read the user of this process", error));
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text) == FALSE) {
    return std::unexpected(system_error_text("could not read the user of this process", GetLastError()));
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

FwStatus hand_over(const std::wstring& name, const Launch& launch) {
  HWND target = nullptr;
  for (int attempt = 0; attempt < FIND_TRIES && !target; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(FIND_PAUSE);
    target = FindWindowExW(HWND_MESSAGE, nullptr, MESSAGE_WINDOW_CLASS, name.c_str());
  }
  if (!target) return std::unexpected("the running instance has no window to hand the launch to");
  // The running instance shows its window for this launch; let it come to the foreground.
  DWORD process = 0;
  GetWindowThreadProcessId(target, &process);
  if (process != 0) AllowSetForegroundWindow(process);

  std::vector<std::uint8_t> message = encode_launch(launch);
  COPYDATASTRUCT data{};
  data.dwData = LAUNCH_DATA_KIND;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = message.data();
  DWORD_PTR answer = FALSE;
  if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, SEND_TIMEOUT_MS,
                          &answer) == 0) {
    return std::unexpected(system_error_text("the running instance did not take the launch", GetLastError()));
  }
  if (answer != TRUE) return std::unexpected("the running instance refused the launch");
  return {};
}

}  // namespace

std::vector<std::uint8_t> encode_launch(const Launch& launch) {
  std::string text;
  auto put = [&text](std::string_view part) {
    text += part;
    text += '\0';
  };
  put(MARKER);
  put(launch.cwd);
  for (const auto& arg : launch.args) put(arg);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

FwResult<Launch> decode_launch(std::span<const std::uint8_t> message) {
  if (message.size() > LAUNCH_LIMIT) {
    return std::unexpected(join({"a launch message of ", std::to_string(message.size()), " bytes is over the limit of ",
                                 std::to_string(LAUNCH_LIMIT)}));
  }
  std::string_view rest(reinterpret_cast<const char*>(message.data()), message.size());
  std::vector<std::string> parts;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::unexpected("a launch message ends inside a text");
    std::string_view part = rest.substr(0, end);
    if (!valid_utf8(part)) return std::unexpected("a launch message holds a text that is not UTF-8");
    parts.emplace_back(part);
    rest.remove_prefix(end + 1);
  }
  if (parts.size() < 2 || parts[0] != MARKER) return std::unexpected("a launch message has no launch marker");
  Launch launch;
  launch.cwd = std::move(parts[1]);
  launch.args.assign(std::make_move_iterator(parts.begin() + 2), std::make_move_iterator(parts.end()));
  return launch;
}

Launch own_launch() {
  Launch launch;
  int count = 0;
  if (wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) launch.args.push_back(platform::win32::to_utf8(words[i]));
    LocalFree(words);
  }
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed > 0) {
    std::wstring folder(needed, L'\0');
    const DWORD written = GetCurrentDirectoryW(needed, folder.data());
    folder.resize(written < needed ? written : 0);
    launch.cwd = platform::win32::to_utf8(folder);
  }
  return launch;
}

FwResult<std::wstring> instance_name(std::string_view identifier) {
  auto sid = user_sid();
  if (!sid) return std::unexpected(sid.error());
  std::wstring name = platform::win32::to_wide(identifier) + L"." + *sid;
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'_';
  }
  return name;
}

FwResult<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::string_view identifier, const Launch& launch) {
  if (identifier.empty()) return std::unexpected("single instance needs the application's identifier");
  auto name = instance_name(identifier);
  if (!name) return std::unexpected(name.error());
  const std::wstring mutex_name = L"Local\\" + *name;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  const DWORD error = GetLastError();
  if (mutex && error != ERROR_ALREADY_EXISTS) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(mutex, std::move(*name)));
  }
  if (mutex) CloseHandle(mutex);
  // Access denied: the same user's instance at another integrity level holds it.
  if (!mutex && error != ERROR_ACCESS_DENIED) {
    return std::unexpected(system_error_text("could not create the single-instance mutex", error));
  }
  auto handed = hand_over(*name, launch);
  if (!handed) return std::unexpected(handed.error());
  return std::unique_ptr<SingleInstance>();
}

SingleInstance::~SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

}  // namespace brivon::platform::framework::win32
