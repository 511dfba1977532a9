// The mutex is only a marker: created, never owned, closed by Windows when its holder ends, so a
// crashed instance never blocks the next start. The names carry the user's SID as well as the
// identifier, so that another user's instance on the same desktop is neither found nor blocking.
// A launch that finds the mutex but no window yet (the first instance is still starting) looks
// again for a few seconds; the window takes launches from the moment it exists. One that finds
// an instance whose loop has ended waits for that process to end (ENDING_WAIT_MS at most), then
// takes the name itself. A running instance may be busy for seconds on its main thread (the
// restore at start, WMI at logon, DDC/CI retries); Windows calls a thread that has read no message
// for 5 s hung, so the launch does not go by that (SMTO_ABORTIFHUNG, IsHungAppWindow) but waits the
// whole SEND_TIMEOUT_MS, and only a window that stays unanswered for all of it is given up on.
#include "platform/win32/framework/single_instance.hpp"

#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "platform/win32/framework/system.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32 {
namespace {

constexpr int FIND_TRIES = 50;
constexpr auto FIND_PAUSE = std::chrono::milliseconds(100);
// Rounds of "the instance found was ending": a launch that keeps meeting ending instances gives up.
constexpr int ENDING_ROUNDS = 3;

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

enum class HandOver { Taken, Ending };

FwResult<HandOver> send_launch(HWND target, const Launch& launch) {
  // The running instance shows its window for this launch; let it come to the foreground.
  DWORD process = 0;
  GetWindowThreadProcessId(target, &process);
  if (process != 0) AllowSetForegroundWindow(process);

  std::vector<std::uint8_t> message = encode_launch(launch);
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(LAUNCH_DATA_KIND);
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = message.data();
  DWORD_PTR answer = FALSE;
  // SMTO_ERRORONEXIT: a window that goes (its process ending) while the message waits fails the
  // call instead of answering 0.
  if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ERRORONEXIT,
                          SEND_TIMEOUT_MS, &answer) == 0) {
    const DWORD error = GetLastError();
    // Gone while the message was on its way: the instance ended.
    if (IsWindow(target) == FALSE) return HandOver::Ending;
    if (error == ERROR_TIMEOUT) {
      return std::unexpected(join({"the running instance did not take the launch within ",
                                   std::to_string(SEND_TIMEOUT_MS / 1000), " s"}));
    }
    return std::unexpected(system_error_text("the running instance did not take the launch", error));
  }
  if (static_cast<LRESULT>(answer) == LAUNCH_TAKEN) return HandOver::Taken;
  if (static_cast<LRESULT>(answer) == LAUNCH_ENDING) return HandOver::Ending;
  return std::unexpected("the running instance refused the launch");
}

// Waits until the process behind `window` has ended (or at least its window has gone).
bool wait_for_end(HWND window, DWORD limit_ms) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  if (HANDLE process = id != 0 ? OpenProcess(SYNCHRONIZE, FALSE, id) : nullptr) {
    const DWORD waited = WaitForSingleObject(process, limit_ms);
    CloseHandle(process);
    return waited == WAIT_OBJECT_0;
  }
  // A process this one may not open (another integrity level): watch its window instead.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (IsWindow(window) != FALSE) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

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
  int tries = 0;
  int ending_rounds = 0;
  for (;;) {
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
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, MESSAGE_WINDOW_CLASS, name->c_str());
    if (!target) {
      // Still starting, or gone with its mutex about to follow: look again for a while.
      if (++tries >= FIND_TRIES) return std::unexpected("the running instance has no window to hand the launch to");
      std::this_thread::sleep_for(FIND_PAUSE);
      continue;
    }
    auto handed = send_launch(target, launch);
    if (!handed) return std::unexpected(handed.error());
    if (*handed == HandOver::Taken) return std::unique_ptr<SingleInstance>();
    if (++ending_rounds > ENDING_ROUNDS) {
      return std::unexpected("every running instance this launch found was ending; start the program again");
    }
    if (!wait_for_end(target, ENDING_WAIT_MS)) {
      return std::unexpected(join({"the running instance is ending but has not ended within ",
                                   std::to_string(ENDING_WAIT_MS / 1000), " s; start the program again"}));
    }
    tries = 0;
  }
}

SingleInstance::~SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

}  // namespace brivon::platform::framework::win32
