// The final replace of a save on Windows against a settings file that another program holds
// open, as antivirus scanners, indexers and backup tools do for a moment (Windows builds only).
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "src/settings.hpp"
#include "src/support/system_error.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::settings {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr std::string_view OLD_TEXT = R"({"version": 1})";

Settings changed() {
  Settings s;
  s.restore_on_startup = true;
  s.brightness = {{"ddc:0a1b2c3d4e5f6071", 60}};
  return s;
}

// The target open for reading by another handle that does not share delete access, which is what
// a replace needs of it.
class Hold {
 public:
  explicit Hold(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release(); }
  [[nodiscard]] bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

TEST(SettingsReplaceOnWindows, AHoldReleasedWhileRetryingLetsTheSaveThrough) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  testing::write_file(path, OLD_TEXT);
  Hold hold(path);
  ASSERT_TRUE(hold.held());
  std::thread releaser([&hold] {
    std::this_thread::sleep_for(150ms);
    hold.release();
  });
  const auto saved = Settings::save(path, changed());
  releaser.join();
  ASSERT_TRUE(saved) << saved.error().fmt();
  EXPECT_EQ(testing::file_contents(path), settings_to_pretty_json(changed()));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(path)));
}

TEST(SettingsReplaceOnWindows, AHoldThatNeverEndsFailsWithinTheBoundAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  testing::write_file(path, OLD_TEXT);
  Hold hold(path);
  ASSERT_TRUE(hold.held());
  // What one MoveFileExW answers against this hold (Wine: access denied; Windows may also say
  // sharing violation).
  const auto probe = dir.path() / "probe.tmp";
  testing::write_file(probe, "probe");
  ASSERT_FALSE(MoveFileExW(probe.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  const DWORD code = GetLastError();
  std::filesystem::remove(probe);

  const auto started = std::chrono::steady_clock::now();
  auto saving = std::async(std::launch::async, [&path] { return Settings::save(path, changed()); });
  if (saving.wait_for(5s) != std::future_status::ready) {
    hold.release();
    saving.wait();
    FAIL() << "the replace was still being tried after 5 s";
  }
  const auto took = std::chrono::steady_clock::now() - started;
  const auto saved = saving.get();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().fmt(), "could not replace settings file: " +
                                     support::windows_error_text(support::hresult_from_win32(code)));
  // Five tries, four pauses adding up to 0.4 s: the retries took place and ended in their bound.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(testing::file_contents(path), OLD_TEXT);
  EXPECT_FALSE(std::filesystem::exists(temporary_path(path)));
}

}  // namespace
}  // namespace brivon::settings
#endif
