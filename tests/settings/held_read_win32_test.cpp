// Loading a settings file that another program holds for a moment, as backup and sync tools do,
// through the real file layer on Windows, and what counts as "not there" (Windows builds only).
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/win32/file_error.hpp"
#include "src/settings.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::settings {
namespace {

using namespace std::chrono_literals;
using platform::files::FileError;
using testing::TempDir;

constexpr std::string_view TEXT = R"({"restore_on_startup": true, "telemetry_enabled": false})";

Settings expected() {
  Settings s;
  s.restore_on_startup = true;
  s.telemetry_enabled = false;
  return s;
}

// Another thread takes the file with `take`, tells the test it holds it, keeps it for 200 ms and
// lets it go with `release`.
class HeldFor200Ms {
 public:
  HeldFor200Ms(std::function<HANDLE()> take, std::function<void(HANDLE)> release) {
    std::promise<bool> taken;
    auto holding = taken.get_future();
    thread_ = std::thread([take = std::move(take), release = std::move(release), taken = std::move(taken)]() mutable {
      HANDLE file = take();
      taken.set_value(file != INVALID_HANDLE_VALUE);
      if (file == INVALID_HANDLE_VALUE) return;
      std::this_thread::sleep_for(200ms);
      release(file);
    });
    held_ = holding.get();
  }
  HeldFor200Ms(const HeldFor200Ms&) = delete;
  HeldFor200Ms& operator=(const HeldFor200Ms&) = delete;
  ~HeldFor200Ms() { thread_.join(); }
  [[nodiscard]] bool held() const { return held_; }

 private:
  std::thread thread_;
  bool held_ = false;
};

HANDLE open_for_read(const std::filesystem::path& path, DWORD share) {
  return CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(SettingsHeldOnWindows, AFileOpenedWithoutSharingForReadingIsReadOnceReleased) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  testing::write_file(path, TEXT);
  log::LogCapture capture;
  HeldFor200Ms hold([&] { return open_for_read(path, 0); }, [](HANDLE file) { CloseHandle(file); });
  ASSERT_TRUE(hold.held());
  const auto direct = platform::files::system_file_system().read_all(path);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), (FileError{FileError::Kind::Held, ERROR_SHARING_VIOLATION, FileError::Form::Os}));
  EXPECT_EQ(Settings::load(path), (LoadedSettings{.settings = expected(), .unreadable = false}));
  EXPECT_TRUE(testing::log_lines(capture).empty());
}

TEST(SettingsHeldOnWindows, AFileLockedWithLockFileExIsReadOnceUnlocked) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  testing::write_file(path, TEXT);
  log::LogCapture capture;
  HeldFor200Ms hold(
      [&] {
        HANDLE file = open_for_read(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        OVERLAPPED whole{};
        if (file != INVALID_HANDLE_VALUE &&
            !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
          CloseHandle(file);
          return INVALID_HANDLE_VALUE;
        }
        return file;
      },
      [](HANDLE file) {
        OVERLAPPED whole{};
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(file);
      });
  ASSERT_TRUE(hold.held());
  const auto direct = platform::files::system_file_system().read_all(path);
  if (direct) {
    GTEST_SKIP() << "this system reads a region that another handle locked (Wine does)";
  }
  EXPECT_EQ(direct.error(), (FileError{FileError::Kind::Held, ERROR_LOCK_VIOLATION, FileError::Form::Os}));
  EXPECT_EQ(Settings::load(path), (LoadedSettings{.settings = expected(), .unreadable = false}));
  EXPECT_TRUE(testing::log_lines(capture).empty());
}

// How the file layer classes the codes that a read of a missing, held or unreachable file gives.
TEST(SettingsHeldOnWindows, FileErrorKinds) {
  using Kind = FileError::Kind;
  const std::pair<DWORD, Kind> cases[] = {
      {ERROR_FILE_NOT_FOUND, Kind::NotFound}, {ERROR_PATH_NOT_FOUND, Kind::NotFound},
      {ERROR_INVALID_DRIVE, Kind::NotFound},  {ERROR_SHARING_VIOLATION, Kind::Held},
      {ERROR_LOCK_VIOLATION, Kind::Held},     {ERROR_BAD_NETPATH, Kind::Other},
      {ERROR_BAD_NET_NAME, Kind::Other},      {ERROR_ACCESS_DENIED, Kind::Other},
  };
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(platform::files::file_error_from(code), (FileError{kind, code, FileError::Form::Os})) << code;
  }
}

// A roaming folder on a share that cannot be reached at logon: the file may be there, behind
// it, so it is unreadable (reports off, the contents kept at the first save), not missing.
TEST(SettingsHeldOnWindows, AnUnreachableNetworkPathIsUnreadableNotMissing) {
  // A share that this machine does not offer: 67 where the server service runs, else 53.
  const std::filesystem::path path = L"\\\\localhost\\brivon-no-such-share\\settings.json";
  const auto direct = platform::files::system_file_system().read_all(path);
  ASSERT_FALSE(direct);
  if (direct.error().code != ERROR_BAD_NETPATH && direct.error().code != ERROR_BAD_NET_NAME) {
    GTEST_SKIP() << "this system answers " << direct.error().code << " for " << path.string();
  }
  EXPECT_EQ(direct.error().kind, FileError::Kind::Other);
  log::LogCapture capture;
  EXPECT_TRUE(Settings::load(path).unreadable);
  ASSERT_EQ(testing::log_lines(capture).size(), 1u);
  EXPECT_TRUE(testing::log_lines(capture)[0].starts_with("WARN brivon::settings: could not read "));
}

}  // namespace
}  // namespace brivon::settings
#endif
