#pragma once
// A file layer over the real files that fails where a test tells it to: each step of an atomic
// write can be made to fail with a given error, writes can be cut short or interrupted, a step
// can throw to stand for work that ends by an unrecovered failure, and reads can find the file
// held by another program for a while. Waits are recorded, not slept. Every call is recorded.
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace brivon::testing {

class FaultyFileSystem final : public platform::files::FileSystem {
 public:
  using FileError = platform::files::FileError;
  template <class T>
  using FileResult = platform::files::FileResult<T>;

  std::optional<FileError> fail_read;
  std::optional<FileError> fail_create_directories;
  std::optional<FileError> fail_create;
  std::optional<FileError> fail_flush;
  std::optional<FileError> fail_replace;
  std::optional<FileError> fail_sync_folder;
  bool throw_on_replace = false;
  // Reads fail with this error (a lock violation, as a backup tool's lock gives) until the waits
  // add up to `held_for`; the default of zero holds nothing.
  std::chrono::milliseconds held_for{0};
  FileError held_error{FileError::Kind::Held, 33, FileError::Form::Os};
  std::vector<std::chrono::milliseconds> waits;
  // Consumed one per write call: an error is answered as it stands; a number lets the call
  // accept at most that many bytes (0: the call accepts nothing).
  std::deque<FileResult<std::size_t>> write_script;

  std::vector<std::string> calls;
  int open_files = 0;

  static FileError os_error(std::uint32_t code, FileError::Kind kind = FileError::Kind::Other) {
    return FileError{kind, code, FileError::Form::Os};
  }

  FileResult<std::string> read_all(const std::filesystem::path& path) override {
    calls.emplace_back("read_all");
    if (fail_read) return std::unexpected(*fail_read);
    if (waited() < held_for) return std::unexpected(held_error);
    return real().read_all(path);
  }

  FileResult<void> create_directories(const std::filesystem::path& path) override {
    calls.emplace_back("create_directories");
    if (fail_create_directories) return std::unexpected(*fail_create_directories);
    return real().create_directories(path);
  }

  FileResult<platform::files::Handle> create_for_write(const std::filesystem::path& path) override {
    calls.emplace_back("create_for_write");
    if (fail_create) return std::unexpected(*fail_create);
    auto file = real().create_for_write(path);
    if (file) ++open_files;
    return file;
  }

  FileResult<std::size_t> write(platform::files::Handle file, std::string_view bytes) override {
    calls.emplace_back("write");
    if (!write_script.empty()) {
      auto next = write_script.front();
      write_script.pop_front();
      if (!next) return next;
      if (*next == 0) return std::size_t{0};
      bytes = bytes.substr(0, *next);
    }
    return real().write(file, bytes);
  }

  FileResult<void> flush(platform::files::Handle file) override {
    calls.emplace_back("flush");
    if (fail_flush) return std::unexpected(*fail_flush);
    return real().flush(file);
  }

  void close(platform::files::Handle file) override {
    calls.emplace_back("close");
    --open_files;
    real().close(file);
  }

  FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    calls.emplace_back("replace");
    if (throw_on_replace) throw std::runtime_error("replace blew up");
    if (fail_replace) return std::unexpected(*fail_replace);
    return real().replace(from, to);
  }

  FileResult<void> sync_folder(const std::filesystem::path& folder) override {
    calls.emplace_back("sync_folder");
    if (fail_sync_folder) return std::unexpected(*fail_sync_folder);
    return real().sync_folder(folder);
  }

  void wait(std::chrono::milliseconds duration) override {
    calls.emplace_back("wait");
    waits.push_back(duration);
  }

  [[nodiscard]] std::chrono::milliseconds waited() const {
    std::chrono::milliseconds total{0};
    for (auto w : waits) total += w;
    return total;
  }

  [[nodiscard]] std::size_t count(std::string_view call) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

 private:
  static platform::files::FileSystem& real() { return platform::files::system_file_system(); }
};

// The whole contents of a file, or nothing when it cannot be read.
inline std::optional<std::string> file_contents(const std::filesystem::path& path) {
  auto bytes = platform::files::system_file_system().read_all(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto& files = platform::files::system_file_system();
  auto file = files.create_for_write(path);
  if (!file) throw std::runtime_error("test fixture: could not create " + path.string());
  while (!bytes.empty()) {
    auto written = files.write(*file, bytes);
    if (!written || *written == 0) break;
    bytes.remove_prefix(*written);
  }
  files.close(*file);
}

}  // namespace brivon::testing
