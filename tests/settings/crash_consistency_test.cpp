// A save killed at any moment leaves settings.json holding one complete text: the old one or the
// new one, never a mix or a cut-off file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "src/settings.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brivon::settings {
namespace {

#ifndef _WIN32

Settings numbered(std::uint16_t base, std::size_t entries) {
  Settings s;
  s.restore_on_startup = base % 2 == 0;
  s.last_update_toast_version = std::string(base % 97, 'v');
  for (std::size_t i = 0; i < entries; ++i) {
    s.brightness[fmt::format("ddc:{:016x}", i * 7919 + base)] = static_cast<std::uint16_t>(base + i);
  }
  return s;
}

TEST(SettingsCrashConsistency, SaveKilledAtRandomMomentsLeavesOldOrNewText) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  // Texts of different lengths, so a torn file could not pass for either.
  const auto first = numbered(10, 64);
  const auto second = numbered(31, 40);
  const auto first_text = settings_to_pretty_json(first);
  const auto second_text = settings_to_pretty_json(second);
  ASSERT_TRUE(Settings::save(path, first));

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  constexpr int TRIALS = 200;
  int torn = 0;
  int first_seen = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      bool signalled = false;
      for (bool flip = false;; flip = !flip) {
        (void)Settings::save(path, flip ? first : second);
        if (!signalled) {
          (void)!write(ready[1], "x", 1);
          signalled = true;
        }
      }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto contents = testing::file_contents(path);
    if (contents == first_text) {
      ++first_seen;
    } else if (contents != second_text) {
      ++torn;
    }
  }
  RecordProperty("trials", TRIALS);
  RecordProperty("torn_files", torn);
  std::printf("crash consistency: %d trials (seed %u), %d torn files, %d left the first text\n", TRIALS, seed, torn,
              first_seen);
  EXPECT_EQ(torn, 0);
}

#else

TEST(SettingsCrashConsistency, SaveKilledAtRandomMomentsLeavesOldOrNewText) {
  GTEST_SKIP() << "needs fork and SIGKILL";
}

#endif

}  // namespace
}  // namespace brivon::settings
