#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/win32/file_error.hpp"

namespace brivon::platform::files {

FileError file_error_from(DWORD code, FileError::Form form) {
  auto kind = FileError::Kind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      kind = FileError::Kind::NotFound;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      kind = FileError::Kind::Held;
      break;
    default:
      break;
  }
  return FileError{kind, static_cast<std::uint32_t>(code), form};
}

namespace {

// Five tries of the final replace, 100 ms apart: at most 0.4 s of waiting before it fails.
constexpr int REPLACE_ATTEMPTS = 5;
constexpr DWORD REPLACE_PAUSE_MS = 100;

std::unexpected<FileError> last_error(FileError::Form form = FileError::Form::Os) {
  return std::unexpected(file_error_from(GetLastError(), form));
}

HANDLE to_native(Handle file) { return reinterpret_cast<HANDLE>(file); }

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class WindowsFileSystem final : public FileSystem {
 public:
  FileResult<std::string> read_all(const std::filesystem::path& path) override {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return last_error();
    }
    std::string contents;
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
        const auto error = file_error_from(GetLastError());
        CloseHandle(file);
        return std::unexpected(error);
      }
      if (got == 0) break;
      contents.append(buffer, got);
    }
    CloseHandle(file);
    return contents;
  }

  FileResult<void> create_directories(const std::filesystem::path& path) override {
    if (path.empty() || is_folder(path)) {
      return {};
    }
    if (const auto parent = path.parent_path(); !parent.empty() && parent != path) {
      if (auto created = create_directories(parent); !created) {
        return created;
      }
    }
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (is_folder(path)) {
        return {};
      }
      return std::unexpected(file_error_from(code));
    }
    return {};
  }

  FileResult<Handle> create_for_write(const std::filesystem::path& path) override {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return last_error();
    }
    return reinterpret_cast<Handle>(file);
  }

  FileResult<std::size_t> write(Handle file, std::string_view bytes) override {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WriteFile(to_native(file), bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    return static_cast<std::size_t>(written);
  }

  FileResult<void> flush(Handle file) override {
    if (!FlushFileBuffers(to_native(file))) {
      return last_error();
    }
    return {};
  }

  void close(Handle file) override { CloseHandle(to_native(file)); }

  // Antivirus scanners, indexers and backup tools open a file they have seen change for a moment,
  // and while they hold it the move over it fails with a sharing violation or access denied. Those
  // two are tried again a few times within a short bound; any failure then removes the temporary
  // file, which holds nothing the target does not get at the next save.
  FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
      }
      code = GetLastError();
      const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
      if (!held || attempt == REPLACE_ATTEMPTS) break;
      Sleep(REPLACE_PAUSE_MS);
    }
    DeleteFileW(from.c_str());
    return std::unexpected(file_error_from(code, FileError::Form::WindowsApi));
  }

  // MOVEFILE_WRITE_THROUGH: the move above returned only once it was on the disk.
  FileResult<void> sync_folder(const std::filesystem::path& /*folder*/) override { return {}; }
};

}  // namespace

FileSystem& system_file_system() {
  static WindowsFileSystem files;
  return files;
}

}  // namespace brivon::platform::files
