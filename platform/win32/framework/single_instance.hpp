#pragma once
// One running instance per application identifier and user session. The first process creates
// a named mutex in the session namespace ("Local\"); a later launch finds it, sends its
// arguments and working folder to the first instance's message-only window with WM_COPYDATA
// (the message: platform/common/framework/windows_launch.hpp), and ends with status 0. A launch
// that meets an instance on its way out waits for it to end and then starts as the first.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/common/framework/windows_launch.hpp"
#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

// The class of the main thread's message-only window, which a second launch looks for.
inline constexpr wchar_t MESSAGE_WINDOW_CLASS[] = L"BrivonMessageWindow";
// The message window's answers to a launch: taken (it will be delivered), or this instance is
// ending (its loop is over), so that the launch waits and starts as the first. Anything else is
// a refusal.
inline constexpr LRESULT LAUNCH_TAKEN = TRUE;
inline constexpr LRESULT LAUNCH_ENDING = 2;
// How long a launch waits for an ending instance to go.
inline constexpr DWORD ENDING_WAIT_MS = 10000;
// How long a launch waits for a running instance to answer.
inline constexpr UINT SEND_TIMEOUT_MS = 10000;

// This process's launch: CommandLineToArgvW of its command line and its current folder.
[[nodiscard]] Launch own_launch();

class SingleInstance {
 public:
  // The first process of `identifier` for this user gets the instance. A later one hands
  // `launch` to the running instance and gets nullptr; the error says why neither worked.
  [[nodiscard]] static FwResult<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                                         const Launch& launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The name the message-only window must carry to be found.
  [[nodiscard]] const std::wstring& window_name() const { return name_; }

 private:
  SingleInstance(HANDLE mutex, std::wstring name) : mutex_(mutex), name_(std::move(name)) {}
  HANDLE mutex_;
  std::wstring name_;
};

// "<identifier>.<user SID>" with backslashes replaced: the mutex is "Local\" + this, the
// message window's title this.
[[nodiscard]] FwResult<std::wstring> instance_name(std::string_view identifier);

}  // namespace brivon::platform::framework::win32
