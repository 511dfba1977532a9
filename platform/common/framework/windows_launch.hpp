#pragma once
// The message a later launch of the Windows program sends the running instance (as WM_COPYDATA),
// written and read without any Windows call, so that the reader builds, runs and is fuzzed on
// every system. The message: a marker, then the working folder and every argument, each ended by
// a NUL byte, all UTF-8. Reading checks the kind, the size, the marker, the terminators and the
// encoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

struct Launch {
  std::vector<std::string> args;  // the command line's arguments, the program's own path first
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// WM_COPYDATA's dwData for a launch.
inline constexpr std::uint64_t LAUNCH_DATA_KIND = 0x4C42524Eu;
// A launch message never needs more: a command line and a folder are at most 32,767 UTF-16 units.
inline constexpr std::size_t LAUNCH_LIMIT = 256 * 1024;

[[nodiscard]] std::vector<std::uint8_t> encode_launch(const Launch& launch);
[[nodiscard]] FwResult<Launch> decode_launch(std::span<const std::uint8_t> message);
// A copied-data message of `kind`: a launch only when the kind is LAUNCH_DATA_KIND.
[[nodiscard]] FwResult<Launch> read_launch_message(std::uint64_t kind, std::span<const std::uint8_t> message);

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_utf8(std::string_view text);

}  // namespace brivon::platform::framework::win32
