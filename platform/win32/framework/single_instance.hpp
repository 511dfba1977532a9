#pragma once
// One running instance per application identifier and user session. The first process creates
// a named mutex in the session namespace ("Local\"); a later launch finds it, sends its
// arguments and working folder to the first instance's message-only window with WM_COPYDATA,
// and ends with status 0.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

struct Launch {
  std::vector<std::string> args;  // the command line's arguments, the program's own path first
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// The class of the main thread's message-only window, which a second launch looks for.
inline constexpr wchar_t MESSAGE_WINDOW_CLASS[] = L"BrivonMessageWindow";
// WM_COPYDATA's dwData for a launch.
inline constexpr ULONG_PTR LAUNCH_DATA_KIND = 0x4C42524Eu;
// A launch message never needs more: a command line and a folder are at most 32,767 UTF-16 units.
inline constexpr std::size_t LAUNCH_LIMIT = 256 * 1024;

// The message: a marker, then the working folder and every argument, each ended by a NUL byte,
// all UTF-8. Reading checks the marker, the size, the terminators and the encoding.
[[nodiscard]] std::vector<std::uint8_t> encode_launch(const Launch& launch);
[[nodiscard]] FwResult<Launch> decode_launch(std::span<const std::uint8_t> message);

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
