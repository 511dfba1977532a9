#pragma once
// Whole-file reads and the steps of an atomic file write, one method per system operation, so
// that the write sequence above it can be tested against a fake that fails at any step.
// Errors carry the operating system's code; the caller turns it into text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace brivon::platform::files {

struct FileError {
  enum class Kind : std::uint8_t {
    // The file or a folder on its path is not there (ENOENT, ENOTDIR; on Windows the errors 2, 3
    // and 15). A network path that cannot be reached (Windows 53 and 67) is not "not there": the
    // file may well be, behind it.
    NotFound,
    // The system interrupted the call before it did anything (EINTR); repeating it is safe.
    Interrupted,
    // Another program holds the file for the moment, as backup and sync tools and scanners do:
    // on Windows a sharing violation (32) or a lock violation (33). Trying again a little later
    // may succeed. POSIX locks are advisory and never fail a read, so the POSIX layer has none.
    Held,
    Other,
  };
  // How the code is to be shown: as an operating-system error number ("... (os error N)") or as a
  // Windows API error ("... (0xXXXXXXXX)"), which only the final replace on Windows reports.
  enum class Form : std::uint8_t { Os, WindowsApi };

  Kind kind = Kind::Other;
  std::uint32_t code = 0;
  Form form = Form::Os;

  friend bool operator==(const FileError&, const FileError&) = default;
};

template <class T>
using FileResult = std::expected<T, FileError>;

// An open file of this layer; what it stands for is the implementation's business.
using Handle = std::intptr_t;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole contents of a file, as bytes.
  [[nodiscard]] virtual FileResult<std::string> read_all(const std::filesystem::path& path) = 0;

  // Creates the folder and every missing folder above it; a folder that exists is no failure.
  [[nodiscard]] virtual FileResult<void> create_directories(const std::filesystem::path& path) = 0;

  // Opens a file for writing, created when absent and truncated when present. Other openers may
  // read, write and delete it meanwhile.
  [[nodiscard]] virtual FileResult<Handle> create_for_write(const std::filesystem::path& path) = 0;

  // One write call: the number of bytes the system accepted, possibly fewer than offered, or 0.
  [[nodiscard]] virtual FileResult<std::size_t> write(Handle file, std::string_view bytes) = 0;

  // Flushes the file's data to the disk.
  [[nodiscard]] virtual FileResult<void> flush(Handle file) = 0;

  virtual void close(Handle file) = 0;

  // Moves `from` over `to`, replacing it whole or not at all. Once this succeeded, `to` holds
  // the new file.
  [[nodiscard]] virtual FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Makes a finished replace inside `folder` survive a power loss, where the move itself does
  // not already wait for the disk.
  [[nodiscard]] virtual FileResult<void> sync_folder(const std::filesystem::path& folder) = 0;

  // Waits before an operation is tried again.
  virtual void wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
};

// The operating system's files.
[[nodiscard]] FileSystem& system_file_system();

}  // namespace brivon::platform::files
