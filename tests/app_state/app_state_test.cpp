#include "src/app_state.hpp"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "src/support/system_error.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/fake_monitor_service.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::app_state {
namespace {

using monitor::Monitor;
using settings::Settings;
using testing::FakeMonitorService;
using testing::FaultyFileSystem;
using Lines = std::vector<std::string>;

const Monitor DDC{"ddc:0123456789abcdef", "Dell U2720Q", 40, 100};
const Monitor WMI{"wmi:fedcba9876543210", "Built-in Display", 70, 100};

class AppStateTest : public ::testing::Test {
 protected:
  AppStateTest() {
    auto owned = std::make_unique<FakeMonitorService>();
    service = owned.get();
    service->listed = std::vector<Monitor>{DDC, WMI};
    state = std::make_unique<AppState>(path, std::move(owned), settings::LoadedSettings{initial}, files);
  }

  // Rebuilds the state with other settings.
  void start_with(Settings settings, bool unreadable = false) {
    auto owned = std::make_unique<FakeMonitorService>();
    owned->listed = service->listed;
    service = owned.get();
    state = std::make_unique<AppState>(path, std::move(owned), settings::LoadedSettings{std::move(settings), unreadable},
                                       files);
  }

  [[nodiscard]] Settings saved() const {
    auto text = testing::file_contents(path);
    if (!text) {
      ADD_FAILURE() << "no settings file";
      return {};
    }
    auto parsed = settings::parse_settings(*text);
    if (!parsed) {
      ADD_FAILURE() << parsed.error().text();
      return {};
    }
    return *parsed;
  }

  void poison_settings_lock() {
    files.throw_on_replace = true;
    EXPECT_ANY_THROW((void)state->set_telemetry_enabled(false));
    files.throw_on_replace = false;
  }

  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "com.kelpwork.brivon" / "settings.json";
  Settings initial;
  FaultyFileSystem files;
  FakeMonitorService* service = nullptr;
  std::unique_ptr<AppState> state;
};

TEST_F(AppStateTest, FirstListEnumeratesLogsAndCachesLaterOnesDoNot) {
  log::LogCapture capture;
  EXPECT_EQ(state->monitors(), (std::vector<Monitor>{DDC, WMI}));
  EXPECT_EQ(testing::log_lines(capture), (Lines{
                                              "INFO brivon::app_state: detected 2 supported monitor(s)",
                                              "INFO brivon::app_state: Detected monitor: Dell U2720Q [DDC/CI] brightness 40/100",
                                              "INFO brivon::app_state: Detected monitor: Built-in Display [WMI] brightness 70/100",
                                          }));
  capture.clear();
  service->listed = std::vector<Monitor>{};
  EXPECT_EQ(state->monitors(), (std::vector<Monitor>{DDC, WMI}));
  EXPECT_EQ(service->list_calls, 1);
  EXPECT_TRUE(testing::log_lines(capture).empty());
}

TEST_F(AppStateTest, EmptyListIsCachedUntilARefresh) {
  service->listed = std::vector<Monitor>{};
  EXPECT_EQ(state->monitors(), std::vector<Monitor>{});
  service->listed = std::vector<Monitor>{DDC};
  EXPECT_EQ(state->monitors(), std::vector<Monitor>{});
  EXPECT_EQ(service->list_calls, 1);
  log::LogCapture capture;
  EXPECT_EQ(state->refresh_monitors(), std::vector<Monitor>{DDC});
  EXPECT_EQ(testing::log_lines(capture),
            (Lines{"INFO brivon::app_state: monitor refresh detected 1 supported monitor(s)",
                   "INFO brivon::app_state: Detected monitor: Dell U2720Q [DDC/CI] brightness 40/100"}));
  EXPECT_EQ(state->monitors(), std::vector<Monitor>{DDC});
  EXPECT_EQ(service->list_calls, 2);
}

TEST_F(AppStateTest, FailedEnumerationIsAnsweredAndNothingCached) {
  service->listed_queue = {std::unexpected(std::string("Windows monitor operation failed: boom"))};
  log::LogCapture capture;
  EXPECT_EQ(state->monitors(), std::unexpected(std::string("Windows monitor operation failed: boom")));
  EXPECT_TRUE(testing::log_lines(capture).empty());
  EXPECT_EQ(state->monitors(), (std::vector<Monitor>{DDC, WMI}));
  EXPECT_EQ(service->list_calls, 2);
  // A failed refresh keeps the old list.
  service->listed_queue = {std::unexpected(std::string("refresh failed"))};
  EXPECT_EQ(state->refresh_monitors(), std::unexpected(std::string("refresh failed")));
  service->listed = std::vector<Monitor>{};
  EXPECT_EQ(state->monitors(), (std::vector<Monitor>{DDC, WMI}));
}

TEST_F(AppStateTest, PoisonedCacheLockIsReported) {
  service->throw_on_list = true;
  EXPECT_ANY_THROW((void)state->monitors());
  service->throw_on_list = false;
  const auto poisoned = std::unexpected(std::string("monitor cache lock is poisoned"));
  EXPECT_EQ(state->monitors(), poisoned);
  EXPECT_EQ(state->set_brightness(DDC.id, 10), poisoned);
  EXPECT_TRUE(service->writes.empty());
  log::LogCapture capture;
  EXPECT_EQ(state->refresh_monitors(), poisoned);
  // The refresh logged its enumeration before it found the lock poisoned.
  EXPECT_EQ(testing::log_lines(capture).size(), 3u);
}

TEST_F(AppStateTest, BrightnessIsCheckedAgainstTheCachedMaximum) {
  EXPECT_EQ(state->set_brightness(DDC.id, 101),
            std::unexpected(std::string("brightness 101 exceeds monitor maximum 100")));
  EXPECT_TRUE(service->writes.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(state->set_brightness(DDC.id, 100));
  EXPECT_EQ(service->writes, (std::vector<std::pair<std::string, std::uint16_t>>{{DDC.id, 100}}));
}

TEST_F(AppStateTest, WriteUpdatesTheCacheAndTheSavedMap) {
  // The panel may settle on a neighbouring level; the cache keeps the requested one.
  ASSERT_TRUE(state->set_brightness(WMI.id, 33));
  auto listed = state->monitors();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[1].current_brightness, 33);
  EXPECT_EQ((*listed)[0].current_brightness, DDC.current_brightness);
  EXPECT_EQ(state->settings_snapshot().brightness, (std::map<std::string, std::uint16_t>{{WMI.id, 33}}));
  EXPECT_EQ(saved().brightness, (std::map<std::string, std::uint16_t>{{WMI.id, 33}}));
  EXPECT_EQ(service->list_calls, 1);
}

TEST_F(AppStateTest, WriteBeforeAnyListEnumeratesFirst) {
  service->listed_queue = {std::unexpected(std::string("no displays"))};
  EXPECT_EQ(state->set_brightness(DDC.id, 10), std::unexpected(std::string("no displays")));
  EXPECT_TRUE(service->writes.empty());
  EXPECT_TRUE(state->set_brightness(DDC.id, 10));
  EXPECT_EQ(service->list_calls, 2);
}

TEST_F(AppStateTest, UnknownIdGoesToTheBackEndUnchecked) {
  const std::string other = "ddc:aaaaaaaaaaaaaaaa-2";
  ASSERT_TRUE(state->set_brightness(other, 65535));
  EXPECT_EQ(service->writes.back(), (std::pair<std::string, std::uint16_t>{other, 65535}));
  EXPECT_EQ(state->monitors(), (std::vector<Monitor>{DDC, WMI}));
  EXPECT_EQ(saved().brightness.at(other), 65535);
  // The back end's own refusal is answered as it stands and changes nothing.
  service->on_set = [](std::string_view id, std::uint16_t) -> Status {
    return std::unexpected("monitor not found: " + std::string(id));
  };
  EXPECT_EQ(state->set_brightness("ddc:bbbbbbbbbbbbbbbb", 5),
            std::unexpected(std::string("monitor not found: ddc:bbbbbbbbbbbbbbbb")));
  EXPECT_EQ(state->set_brightness(DDC.id, 5), std::unexpected(std::string("monitor not found: ") + DDC.id));
  EXPECT_EQ(state->monitors()->front().current_brightness, DDC.current_brightness);
  EXPECT_EQ(state->settings_snapshot().brightness.size(), 1u);
}

TEST_F(AppStateTest, FailedSaveAfterAWriteKeepsTheNewValueInMemory) {
  files.fail_replace = platform::files::FileError{platform::files::FileError::Kind::Other, 5,
                                                  platform::files::FileError::Form::WindowsApi};
  EXPECT_EQ(state->set_brightness(DDC.id, 55), std::unexpected("could not replace settings file: " + support::windows_error_text(0x80070005)));
  EXPECT_EQ(service->writes.size(), 1u);
  EXPECT_EQ(state->monitors()->front().current_brightness, 55);
  EXPECT_EQ(state->settings_snapshot().brightness.at(DDC.id), 55);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The next successful save of any setting stores it.
  files.fail_replace.reset();
  ASSERT_TRUE(state->set_restore_on_startup(true));
  EXPECT_EQ(saved().brightness.at(DDC.id), 55);
  EXPECT_TRUE(saved().restore_on_startup);
}

// The rename has put the new file in place when the folder's sync fails: the save has happened,
// and memory must not go back to a value the file no longer holds.
TEST_F(AppStateTest, AFolderSyncFailureAfterTheReplaceIsAWarningNotAFailedSave) {
  files.fail_sync_folder = FaultyFileSystem::os_error(5);
  log::LogCapture capture;
  const auto answer = state->set_restore_on_startup(true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->restore_on_startup);
  EXPECT_TRUE(state->set_brightness(DDC.id, 55));
  EXPECT_TRUE(state->settings_snapshot().restore_on_startup);
  EXPECT_EQ(state->settings_snapshot().brightness.at(DDC.id), 55);
  EXPECT_EQ(saved(), state->settings_snapshot());
  EXPECT_FALSE(std::filesystem::exists(settings::temporary_path(path)));
  const std::string warning = "WARN brivon::files: could not sync the folder of " + path.string() +
                              " after replacing it: " + support::os_error_text(5);
  Lines warnings;
  std::ranges::copy_if(testing::log_lines(capture), std::back_inserter(warnings),
                       [](const std::string& line) { return line.starts_with("WARN"); });
  EXPECT_EQ(warnings, (Lines{warning, warning}));
}

TEST_F(AppStateTest, SettersSaveEveryTimeAndAnswerTheWholeRecord) {
  auto answer = state->set_telemetry_enabled(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Settings{});
  EXPECT_EQ(files.count("replace"), 1u);
  EXPECT_EQ(testing::file_contents(path), settings::settings_to_pretty_json(Settings{}));

  answer = state->set_restore_on_startup(true);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->restore_on_startup);
  answer = state->set_telemetry_enabled(false);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->telemetry_enabled);
  EXPECT_TRUE(answer->restore_on_startup);
  EXPECT_TRUE(state->set_last_update_toast_version("0.3.0"));
  EXPECT_EQ(files.count("replace"), 4u);
  EXPECT_EQ(saved(), state->settings_snapshot());
  EXPECT_EQ(saved().last_update_toast_version, "0.3.0");
}

TEST_F(AppStateTest, FailedSaveOfASetterPutsTheOldValueBack) {
  initial.last_update_toast_version = "0.2.0";
  start_with(initial);
  files.fail_create_directories = FaultyFileSystem::os_error(13);
  const std::string error = "could not create settings directory: " + support::os_error_text(13);
  EXPECT_EQ(state->set_telemetry_enabled(false), std::unexpected(error));
  EXPECT_EQ(state->set_restore_on_startup(true), std::unexpected(error));
  EXPECT_EQ(state->set_last_update_toast_version("0.3.0"), std::unexpected(error));
  EXPECT_EQ(state->settings_snapshot(), initial);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file that could not be read or parsed at start may hold what the user wants back: its
// contents go beside it before the first save replaces it, and only then.
TEST_F(AppStateTest, TheFirstSaveAfterAnUnreadableStartKeepsTheOldFileBesideTheNewOne) {
  const std::string cut_short = "{\n  \"version\": 1,\n  \"telemetry_enabled\": false,\n  \"brightness\": {\"ddc:01";
  std::filesystem::create_directories(path.parent_path());
  testing::write_file(path, cut_short);
  auto loaded = Settings{};
  loaded.telemetry_enabled = false;
  start_with(loaded, true);
  const auto copy = settings::unreadable_copy_path(path);

  log::LogCapture capture;
  ASSERT_TRUE(state->set_brightness(DDC.id, 25));
  EXPECT_EQ(testing::file_contents(copy), cut_short);
  auto expected = loaded;
  expected.brightness = {{DDC.id, 25}};
  EXPECT_EQ(saved(), expected);
  EXPECT_EQ(testing::log_lines(capture).back(),
            "WARN brivon::settings: kept the unreadable contents of " + path.string() + " in " + copy.string());

  // Later saves replace the file the first one wrote, with nothing more to keep.
  std::filesystem::remove(copy);
  capture.clear();
  const auto switched = state->set_telemetry_enabled(true);
  ASSERT_TRUE(switched);
  EXPECT_TRUE(switched->telemetry_enabled);
  EXPECT_TRUE(saved().telemetry_enabled);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(testing::log_lines(capture).empty());
}

TEST_F(AppStateTest, AnUnreadableFileThatCannotBeKeptIsNotReplaced) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_file(path, "{");
  auto loaded = Settings{};
  loaded.telemetry_enabled = false;
  start_with(loaded, true);
  files.fail_read = FaultyFileSystem::os_error(5);
  files.fail_replace = FaultyFileSystem::os_error(5);
  const auto error = std::unexpected("could not keep the unreadable settings file: " + support::os_error_text(5));
  EXPECT_EQ(state->set_telemetry_enabled(true), error);
  EXPECT_FALSE(state->settings_snapshot().telemetry_enabled);
  EXPECT_EQ(state->set_brightness(DDC.id, 30), error);
  EXPECT_EQ(state->settings_snapshot().brightness.at(DDC.id), 30);
  EXPECT_EQ(testing::file_contents(path), "{");
  EXPECT_EQ(files.count("create_for_write"), 0u);  // no new file was even begun

  // Once the file can be read, the next save keeps it and goes through.
  files.fail_read.reset();
  files.fail_replace.reset();
  ASSERT_TRUE(state->set_restore_on_startup(true));
  EXPECT_EQ(testing::file_contents(settings::unreadable_copy_path(path)), "{");
  EXPECT_TRUE(saved().restore_on_startup);
  EXPECT_EQ(saved().brightness.at(DDC.id), 30);
}

TEST_F(AppStateTest, PoisonedSettingsLock) {
  poison_settings_lock();
  const auto poisoned = std::unexpected(std::string("settings lock is poisoned"));
  EXPECT_EQ(state->set_telemetry_enabled(true), poisoned);
  EXPECT_EQ(state->set_restore_on_startup(true), poisoned);
  EXPECT_EQ(state->set_last_update_toast_version("1.0.0"), poisoned);
  // A brightness write reaches the monitor and the cache, then stops at the settings.
  EXPECT_EQ(state->set_brightness(DDC.id, 20), poisoned);
  EXPECT_EQ(service->writes.size(), 1u);
  EXPECT_EQ(state->monitors()->front().current_brightness, 20);
  // The snapshot ignores the mark; the failed save left its change in memory.
  const auto snapshot = state->settings_snapshot();
  EXPECT_TRUE(snapshot.brightness.empty());
  EXPECT_FALSE(snapshot.restore_on_startup);
  EXPECT_EQ(files.count("replace"), 1u);
}

TEST_F(AppStateTest, RestoreDisabled) {
  log::LogCapture capture;
  state->restore_startup_brightness();
  EXPECT_EQ(testing::log_lines(capture), Lines{"INFO brivon::app_state: startup brightness restoration is disabled"});
  EXPECT_EQ(service->list_calls, 0);
  EXPECT_TRUE(service->writes.empty());
}

TEST_F(AppStateTest, RestoreWritesSavedValuesCappedAndSkipsTheRest) {
  initial.restore_on_startup = true;
  initial.brightness = {{WMI.id, 250}, {"ddc:gone000000000000", 10}, {DDC.id, 65}};
  start_with(initial);
  service->on_set = [](std::string_view id, std::uint16_t) -> Status {
    if (id == DDC.id) return std::unexpected(std::string("Windows monitor operation failed: busy"));
    return {};
  };
  log::LogCapture capture;
  state->restore_startup_brightness();
  EXPECT_EQ(service->writes, (std::vector<std::pair<std::string, std::uint16_t>>{{DDC.id, 65}, {WMI.id, 100}}));
  const auto lines = testing::log_lines(capture);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "INFO brivon::app_state: restoring saved brightness for 2 monitor(s)");
  EXPECT_EQ(lines[4], "WARN brivon::app_state: could not restore brightness for " + DDC.id +
                          ": Windows monitor operation failed: busy");
  // The cache follows each write that went through, as a slider's write does; the failed one
  // keeps the value read. The settings do not change.
  auto restored = WMI;
  restored.current_brightness = 100;
  EXPECT_EQ(state->monitors(), (std::vector<Monitor>{DDC, restored}));
  EXPECT_EQ(service->list_calls, 1);
  EXPECT_EQ(state->settings_snapshot(), initial);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AppStateTest, RestoreWithoutTargetsOrMonitors) {
  initial.restore_on_startup = true;
  initial.brightness = {{"wmi:absent", 10}};
  start_with(initial);
  log::LogCapture capture;
  state->restore_startup_brightness();
  EXPECT_EQ(testing::log_lines(capture).back(), "INFO brivon::app_state: restoring saved brightness for 0 monitor(s)");
  EXPECT_TRUE(service->writes.empty());

  start_with(initial);
  service->listed = std::unexpected(std::string("enumeration failed"));
  capture.clear();
  state->restore_startup_brightness();
  EXPECT_EQ(testing::log_lines(capture),
            Lines{"WARN brivon::app_state: startup monitor enumeration failed: enumeration failed"});
  service->listed = std::vector<Monitor>{DDC};
  EXPECT_EQ(state->monitors(), std::vector<Monitor>{DDC});
}

TEST(AppStateHelpers, DetectedMonitorLabels) {
  const std::vector<Monitor> monitors{{"wmi:1", "A", 1, 2}, {"ddc:2", "B", 3, 4}, {"wm", "C", 0, 0},
                                      {"DDC:3", "D", 5, 6}, {"", "", 0, 0}};
  log::LogCapture capture;
  log_detected_monitors(monitors);
  EXPECT_EQ(testing::log_lines(capture), (Lines{
                                              "INFO brivon::app_state: Detected monitor: A [WMI] brightness 1/2",
                                              "INFO brivon::app_state: Detected monitor: B [DDC/CI] brightness 3/4",
                                              "INFO brivon::app_state: Detected monitor: C [unknown backend] brightness 0/0",
                                              "INFO brivon::app_state: Detected monitor: D [unknown backend] brightness 5/6",
                                              "INFO brivon::app_state: Detected monitor:  [unknown backend] brightness 0/0",
                                          }));
}

TEST(AppStateHelpers, RestoreTargetsFollowTheListOrder) {
  const std::vector<Monitor> monitors{{"b", "", 0, 50}, {"a", "", 0, 100}, {"c", "", 0, 0}};
  const std::map<std::string, std::uint16_t> saved{{"a", 100}, {"b", 51}, {"c", 7}, {"z", 1}};
  EXPECT_EQ(startup_restore_targets(monitors, saved),
            (std::vector<std::pair<std::string, std::uint16_t>>{{"b", 50}, {"a", 100}, {"c", 0}}));
  EXPECT_EQ(copy_monitor_list(monitors), monitors);
}

}  // namespace
}  // namespace brivon::app_state
