#pragma once
// Reading a whole file as UTF-8 text and replacing a file atomically, over the file layer of
// platform/files.hpp. The replace writes a temporary file beside the target, flushes it to the
// disk, closes it and moves it over the target, so the target always holds either its complete
// old or its complete new contents. On failure the temporary file may stay behind (the Windows
// file layer removes it after a failed move, after retrying a target that another program holds
// open); the next write truncates and reuses it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "src/support/result.hpp"

namespace brivon::support {

// The error text of the file layer: "message (os error N)", or for a Windows API failure
// "message (0xXXXXXXXX)".
[[nodiscard]] std::string file_error_text(const platform::files::FileError& error);

struct ReadFailure {
  // The file or a folder on its path is not there.
  bool not_found = false;
  std::string text;
};

// What a read does with a file that another program holds for the moment (FileError::Kind::Held).
enum class WhenHeld : std::uint8_t {
  Fail,
  // Try again, HELD_READ_ATTEMPTS times in all, HELD_READ_PAUSE apart: at most half a second of
  // waiting before the hold counts as a failure.
  Wait,
};
inline constexpr int HELD_READ_ATTEMPTS = 6;
inline constexpr std::chrono::milliseconds HELD_READ_PAUSE{100};

// The whole file, as bytes.
[[nodiscard]] platform::files::FileResult<std::string> read_file(platform::files::FileSystem& files,
                                                                const std::filesystem::path& path, WhenHeld when_held);

// The whole file, which must be valid UTF-8.
[[nodiscard]] Result<std::string, ReadFailure> read_text_file(platform::files::FileSystem& files,
                                                             const std::filesystem::path& path,
                                                             WhenHeld when_held = WhenHeld::Fail);

struct WriteFailure {
  enum class Step : std::uint8_t {
    CreateDirectory,  // the target's folder chain could not be created
    Write,            // the temporary file could not be created, written or flushed
    Replace,          // the temporary file could not be moved over the target
  };
  Step step;
  std::string text;
};

// Writes `bytes` to `temporary`, then moves it over `target`, creating the target's folders
// first. A write interrupted by the system is repeated; a write that accepts no bytes fails.
// Once the move succeeded the write has happened: a folder sync that fails after it is only
// logged as a warning.
[[nodiscard]] Result<void, WriteFailure> write_file_atomically(platform::files::FileSystem& files,
                                                              const std::filesystem::path& target,
                                                              const std::filesystem::path& temporary,
                                                              std::string_view bytes);

// A path's text as UTF-8, for messages.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace brivon::support
