#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brivon::platform::files {
namespace {

FileError error_from(int code) {
  auto kind = FileError::Kind::Other;
  if (code == ENOENT || code == ENOTDIR) {
    kind = FileError::Kind::NotFound;
  } else if (code == EINTR) {
    kind = FileError::Kind::Interrupted;
  }
  return FileError{kind, static_cast<std::uint32_t>(code), FileError::Form::Os};
}

std::unexpected<FileError> last_error() {
  return std::unexpected(error_from(errno));
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Flushes a folder's entries, so that a rename inside it survives a power loss.
FileResult<void> sync_directory(const std::filesystem::path& folder) {
  const auto name = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int code = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; the rename is then as durable as it gets.
  if (result != 0 && code != EINVAL && code != EROFS) {
    return std::unexpected(error_from(code));
  }
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  FileResult<std::string> read_all(const std::filesystem::path& path) override {
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return last_error();
    }
    std::string contents;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        const auto error = error_from(errno);
        ::close(fd);
        return std::unexpected(error);
      }
      if (got == 0) break;
      contents.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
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
    if (::mkdir(path.c_str(), 0777) != 0) {
      // Someone else may have made it meanwhile.
      const int code = errno;
      if (is_folder(path)) {
        return {};
      }
      return std::unexpected(error_from(code));
    }
    return {};
  }

  FileResult<Handle> create_for_write(const std::filesystem::path& path) override {
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return last_error();
    }
    return static_cast<Handle>(fd);
  }

  FileResult<std::size_t> write(Handle file, std::string_view bytes) override {
    const ssize_t written = ::write(static_cast<int>(file), bytes.data(), bytes.size());
    if (written < 0) {
      return last_error();
    }
    return static_cast<std::size_t>(written);
  }

  FileResult<void> flush(Handle file) override {
    int result = 0;
    do {
      result = ::fsync(static_cast<int>(file));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      return last_error();
    }
    return {};
  }

  void close(Handle file) override { ::close(static_cast<int>(file)); }

  FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return last_error();
    }
    return {};
  }

  // A rename is durable only once its folder's entries are on the disk.
  FileResult<void> sync_folder(const std::filesystem::path& folder) override { return sync_directory(folder); }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace brivon::platform::files
