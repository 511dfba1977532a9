#include "src/support/atomic_file.hpp"

#include "src/support/log.hpp"
#include "src/support/system_error.hpp"
#include "src/support/text.hpp"

namespace brivon::support {

using platform::files::FileError;

std::string file_error_text(const FileError& error) {
  if (error.form == FileError::Form::WindowsApi) {
    // Shown as an HRESULT, as every other Windows API error of the program is.
    return windows_error_text(hresult_from_win32(error.code));
  }
  return os_error_text(static_cast<int>(error.code));
}

platform::files::FileResult<std::string> read_file(platform::files::FileSystem& files, const std::filesystem::path& path,
                                                 WhenHeld when_held) {
  const int attempts = when_held == WhenHeld::Wait ? HELD_READ_ATTEMPTS : 1;
  for (int attempt = 1;; ++attempt) {
    auto bytes = files.read_all(path);
    if (bytes || bytes.error().kind != FileError::Kind::Held || attempt >= attempts) return bytes;
    files.wait(HELD_READ_PAUSE);
  }
}

Result<std::string, ReadFailure> read_text_file(platform::files::FileSystem& files, const std::filesystem::path& path,
                                                WhenHeld when_held) {
  auto bytes = read_file(files, path, when_held);
  if (!bytes) {
    return std::unexpected(ReadFailure{bytes.error().kind == FileError::Kind::NotFound, file_error_text(bytes.error())});
  }
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(ReadFailure{false, "stream did not contain valid UTF-8"});
  }
  return std::move(*bytes);
}

namespace {

constexpr std::string_view LOG_TARGET = "brivon::files";

Result<void, std::string> write_all(platform::files::FileSystem& files, platform::files::Handle file,
                                    std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = files.write(file, bytes);
    if (!written) {
      if (written.error().kind == FileError::Kind::Interrupted) {
        continue;
      }
      return std::unexpected(file_error_text(written.error()));
    }
    if (*written == 0) {
      // The system took nothing and gave no error: no code to report, and looping would hang.
      return std::unexpected(std::string("failed to write whole buffer"));
    }
    bytes.remove_prefix(std::min(*written, bytes.size()));
  }
  return {};
}

}  // namespace

Result<void, WriteFailure> write_file_atomically(platform::files::FileSystem& files, const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary, std::string_view bytes) {
  using Step = WriteFailure::Step;
  if (const auto parent = target.parent_path(); !parent.empty()) {
    if (auto created = files.create_directories(parent); !created) {
      return std::unexpected(WriteFailure{Step::CreateDirectory, file_error_text(created.error())});
    }
  }
  auto file = files.create_for_write(temporary);
  if (!file) {
    return std::unexpected(WriteFailure{Step::Write, file_error_text(file.error())});
  }
  if (auto written = write_all(files, *file, bytes); !written) {
    files.close(*file);
    return std::unexpected(WriteFailure{Step::Write, std::move(written.error())});
  }
  if (auto flushed = files.flush(*file); !flushed) {
    files.close(*file);
    return std::unexpected(WriteFailure{Step::Write, file_error_text(flushed.error())});
  }
  files.close(*file);
  if (auto replaced = files.replace(temporary, target); !replaced) {
    return std::unexpected(WriteFailure{Step::Replace, file_error_text(replaced.error())});
  }
  // From here on the target holds the new contents, whatever follows: a folder that cannot be
  // synced leaves the write less safe against a power loss, not undone. Reporting it as a failed
  // write would make callers put back in memory a value the file no longer has.
  if (auto synced = files.sync_folder(target.parent_path()); !synced) {
    log::warn(LOG_TARGET, "could not sync the folder of {} after replacing it: {}", path_text(target),
              file_error_text(synced.error()));
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace brivon::support
