#include "src/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/support/system_error.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::settings {
namespace {

using platform::files::FileError;
using testing::FaultyFileSystem;
using testing::TempDir;

Settings sample() {
  Settings s;
  s.restore_on_startup = true;
  s.telemetry_enabled = false;
  s.last_update_toast_version = "0.3.0";
  s.brightness = {{"wmi:8899aabbccddeeff", 80}, {"ddc:0a1b2c3d4e5f6071", 60}};
  return s;
}

TEST(SettingsParse, AcceptedDocuments) {
  struct Case {
    std::string_view text;
    Settings expected;
  };
  const auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"{}", Settings{}},
      {" \t\r\n{}\n\n", Settings{}},
      {R"({"telemetry_enabled": false})", with([](Settings& s) { s.telemetry_enabled = false; })},
      {R"({"version": 7})", with([](Settings& s) { s.version = 7; })},
      {R"({"version": 0, "brightness": {"z": 0, "a": 65535}})", with([](Settings& s) {
         s.version = 0;
         s.brightness = {{"a", 65535}, {"z", 0}};
       })},
      {R"({"version": 255, "last_update_toast_version": "1.0.0"})", with([](Settings& s) {
         s.version = 255;
         s.last_update_toast_version = "1.0.0";
       })},
      {R"({"last_update_toast_version": null})", Settings{}},
      // Unknown keys are skipped whatever they hold; key case matters.
      {R"({"Version": "x", "extra": {"a": [1, 2.5, null, {"b": false}]}, "telemetry_enabled": false})",
       with([](Settings& s) { s.telemetry_enabled = false; })},
      // A key repeated inside the map keeps its later value.
      {R"({"brightness": {"a": 1, "a": 2}})", with([](Settings& s) { s.brightness = {{"a", 2}}; })},
      // Keys of the map are not checked.
      {R"({"brightness": {"": 5, "ddc:\u00e9": 6}})", with([](Settings& s) { s.brightness = {{"", 5}, {"ddc:\xC3\xA9", 6}}; })},
      // The positional form, complete or cut short.
      {R"([1, true, false, null, {}])", with([](Settings& s) {
         s.restore_on_startup = true;
         s.telemetry_enabled = false;
       })},
      {"[]", Settings{}},
      {R"([3, true])", with([](Settings& s) {
         s.version = 3;
         s.restore_on_startup = true;
       })},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_settings(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(SettingsParse, RejectedDocuments) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
      {"1", "invalid type: integer `1`, expected struct Settings at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {R"({"version": 256})", "invalid value: integer `256`, expected u8 at line 1 column 15"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u8 at line 1 column 14"},
      {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 15"},
      {R"({"version": 1e0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 15"},
      {R"({"version": "1"})", "invalid type: string \"1\", expected u8 at line 1 column 15"},
      {R"({"version": null})", "invalid type: null, expected u8 at line 1 column 16"},
      {R"({"restore_on_startup": null})", "invalid type: null, expected a boolean at line 1 column 27"},
      {R"({"telemetry_enabled": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {R"({"last_update_toast_version": 3})", "invalid type: integer `3`, expected a string at line 1 column 31"},
      {R"({"brightness": null})", "invalid type: null, expected a map at line 1 column 19"},
      {R"({"brightness": {"a": 70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 26"},
      {R"({"brightness": {"a": 1.5}})", "invalid type: floating point `1.5`, expected u16 at line 1 column 24"},
      {R"({"brightness": {"a": -3}})", "invalid value: integer `-3`, expected u16 at line 1 column 23"},
      {"{\n  \"version\": 1,\n  \"version\": 1\n}", "duplicate field `version` at line 3 column 11"},
      {R"([1, true, false, null, {}, 6])", "trailing characters at line 1 column 28"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_settings(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  }
}

TEST(SettingsJson, PrettyFileFormExactly) {
  EXPECT_EQ(settings_to_pretty_json(sample()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"restore_on_startup\": true,\n"
            "  \"telemetry_enabled\": false,\n"
            "  \"last_update_toast_version\": \"0.3.0\",\n"
            "  \"brightness\": {\n"
            "    \"ddc:0a1b2c3d4e5f6071\": 60,\n"
            "    \"wmi:8899aabbccddeeff\": 80\n"
            "  }\n"
            "}");
  EXPECT_EQ(settings_to_pretty_json(Settings{}),
            "{\n"
            "  \"version\": 1,\n"
            "  \"restore_on_startup\": false,\n"
            "  \"telemetry_enabled\": true,\n"
            "  \"last_update_toast_version\": null,\n"
            "  \"brightness\": {}\n"
            "}");
}

TEST(SettingsJson, CompactFormAndKeyOrder) {
  EXPECT_EQ(settings_to_json(Settings{}),
            R"({"version":1,"restore_on_startup":false,"telemetry_enabled":true,"last_update_toast_version":null,"brightness":{}})");
  Settings s;
  // Ascending byte order: upper case before lower case, ASCII before any multi-byte character.
  s.brightness = {{"\xC3\xA9", 3}, {"b", 2}, {"B", 1}, {"a\"\\", 4}};
  s.last_update_toast_version = "v\xE2\x82\xAC\n";
  EXPECT_EQ(settings_to_json(s),
            "{\"version\":1,\"restore_on_startup\":false,\"telemetry_enabled\":true,"
            "\"last_update_toast_version\":\"v\xE2\x82\xAC\\n\",\"brightness\":{\"B\":1,\"a\\\"\\\\\":4,\"b\":2,\"\xC3\xA9\":3}}");
}

TEST(SettingsJson, SavedFormReadsBackTheSameRecord) {
  auto s = sample();
  s.version = 7;
  s.brightness["ddc:\xE2\x82\xAC \"q\""] = 65535;
  const auto parsed = parse_settings(settings_to_pretty_json(s));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(*parsed, s);
}

// What an unreadable file loads as: the defaults, with reports off.
LoadedSettings unreadable() {
  LoadedSettings loaded{.settings = Settings{}, .unreadable = true};
  loaded.settings.telemetry_enabled = false;
  return loaded;
}

TEST(SettingsLoad, MissingFileOrFolderGivesDefaultsSilently) {
  TempDir dir;
  log::LogCapture capture;
  EXPECT_EQ(Settings::load(dir.path() / "settings.json"), LoadedSettings{});
  EXPECT_EQ(Settings::load(dir.path() / "no" / "such" / "settings.json"), LoadedSettings{});
  // A file where a folder should be is "not there" as well.
  testing::write_file(dir.path() / "file", "x");
  EXPECT_EQ(Settings::load(dir.path() / "file" / "settings.json"), LoadedSettings{});
  EXPECT_TRUE(testing::log_lines(capture).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
  EXPECT_TRUE(LoadedSettings{}.settings.telemetry_enabled);
}

TEST(SettingsLoad, ReadsTheFileAndNeverWritesIt) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  const std::string text = R"({"version": 7, "telemetry_enabled": false, "unknown": 1})";
  testing::write_file(path, text);
  log::LogCapture capture;
  auto expected = Settings{};
  expected.version = 7;
  expected.telemetry_enabled = false;
  EXPECT_EQ(Settings::load(path), (LoadedSettings{.settings = expected, .unreadable = false}));
  EXPECT_TRUE(testing::log_lines(capture).empty());
  EXPECT_EQ(testing::file_contents(path), text);
}

// The user's choices in such a file are unknown; reports count as off, since off cannot leak.
TEST(SettingsLoad, UnreadableOrUnparsableFileGivesDefaultsWithReportsOffAndOneWarning) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  const auto shown = path.string();
  struct Case {
    std::string contents;
    std::string warning;
  };
  const Case cases[] = {
      {R"({"version": 256, "telemetry_enabled": false})",
       "WARN brivon::settings: could not parse " + shown + ": invalid value: integer `256`, expected u8 at line 1 column 15"},
      // Cut short by a crash in the middle of another program's write.
      {"{\n  \"version\": 1,\n  \"restore_on_startup\": true,\n  \"telemetry_enabled\": false,\n  \"brigh",
       "WARN brivon::settings: could not parse " + shown + ": EOF while parsing a string at line 5 column 8"},
      {"{\"telemetry_enabled\": false, \"x\": \"\xFF\"}",
       "WARN brivon::settings: could not read " + shown + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.contents);
    log::LogCapture capture;
    EXPECT_EQ(Settings::load(path), unreadable());
    EXPECT_EQ(testing::log_lines(capture), std::vector<std::string>{c.warning});
    EXPECT_EQ(testing::file_contents(path), c.contents);
  }
}

TEST(SettingsLoad, ReadFailureOtherThanNotFoundIsWarned) {
  TempDir dir;
  FaultyFileSystem files;
  files.fail_read = FaultyFileSystem::os_error(13);
  log::LogCapture capture;
  EXPECT_EQ(Settings::load(dir.path() / "settings.json", files), unreadable());
  EXPECT_EQ(testing::log_lines(capture),
            std::vector<std::string>{"WARN brivon::settings: could not read " + (dir.path() / "settings.json").string() +
                                     ": " + support::os_error_text(13)});
  EXPECT_EQ(files.count("read_all"), 1u) << "a failure that does not pass is not tried again";
  // A folder in the file's place.
  std::filesystem::create_directory(dir.path() / "folder.json");
  capture.clear();
  EXPECT_EQ(Settings::load(dir.path() / "folder.json"), unreadable());
  ASSERT_EQ(testing::log_lines(capture).size(), 1u);
  EXPECT_TRUE(testing::log_lines(capture)[0].starts_with("WARN brivon::settings: could not read "));
}

// A backup or sync tool holding the file for a moment: the read is tried again, 100 ms apart,
// for half a second at most.
TEST(SettingsLoad, AFileHeldForAMomentIsReadOnceReleased) {
  using namespace std::chrono_literals;
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  testing::write_file(path, R"({"telemetry_enabled": false, "restore_on_startup": true})");
  auto expected = Settings{};
  expected.telemetry_enabled = false;
  expected.restore_on_startup = true;
  {
    FaultyFileSystem files;
    files.held_for = 200ms;
    log::LogCapture capture;
    EXPECT_EQ(Settings::load(path, files), (LoadedSettings{.settings = expected, .unreadable = false}));
    EXPECT_EQ(files.waits, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
    EXPECT_EQ(files.count("read_all"), 3u);
    EXPECT_TRUE(testing::log_lines(capture).empty());
  }
  for (const std::uint32_t code : {32u, 33u}) {
    FaultyFileSystem files;
    files.held_for = 10s;
    files.held_error.code = code;
    log::LogCapture capture;
    EXPECT_EQ(Settings::load(path, files), unreadable());
    EXPECT_EQ(files.count("read_all"), 6u);
    EXPECT_EQ(files.waits, std::vector<std::chrono::milliseconds>(5, 100ms));
    EXPECT_EQ(testing::log_lines(capture),
              std::vector<std::string>{"WARN brivon::settings: could not read " + path.string() + ": " +
                                       support::os_error_text(static_cast<int>(code))});
  }
}

TEST(SettingsKeepUnreadable, CopiesTheBytesBesideTheFileReplacingAnOlderCopy) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  const auto copy = dir.path() / "settings.json.unreadable";
  EXPECT_EQ(unreadable_copy_path(path), copy);
  const std::string text = "{\"telemetry_enabled\": false, \"x\": \"\xFF\", \"bri";
  testing::write_file(path, text);
  testing::write_file(copy, "an older copy, longer than the new one: " + std::string(200, 'x'));
  log::LogCapture capture;
  FaultyFileSystem files;
  files.held_for = std::chrono::milliseconds(100);
  ASSERT_TRUE(keep_unreadable_file(path, files));
  EXPECT_EQ(testing::file_contents(copy), text);
  EXPECT_EQ(testing::file_contents(path), text);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.unreadable.tmp"));
  EXPECT_EQ(testing::log_lines(capture),
            std::vector<std::string>{"WARN brivon::settings: kept the unreadable contents of " + path.string() + " in " +
                                     copy.string()});
  // A file gone meanwhile leaves nothing to keep.
  std::filesystem::remove(path);
  std::filesystem::remove(copy);
  capture.clear();
  EXPECT_TRUE(keep_unreadable_file(path, files));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(testing::log_lines(capture).empty());
}

TEST(SettingsKeepUnreadable, AFileThatCannotBeReadIsMovedAside) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  const auto copy = dir.path() / "settings.json.unreadable";
  testing::write_file(path, "{\"telemetry_enabled\": false");
  testing::write_file(copy, "an older copy");
  log::LogCapture capture;
  FaultyFileSystem files;
  files.fail_read = FaultyFileSystem::os_error(13);  // no right to read it, but the folder may be changed
  ASSERT_TRUE(keep_unreadable_file(path, files));
  EXPECT_EQ(testing::file_contents(copy), "{\"telemetry_enabled\": false");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(testing::log_lines(capture),
            std::vector<std::string>{"WARN brivon::settings: kept the unreadable contents of " + path.string() + " in " +
                                     copy.string()});
}

TEST(SettingsKeepUnreadable, AFileThatCannotBeCopiedIsAnError) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  testing::write_file(path, "{");
  const auto prefix = std::string("could not keep the unreadable settings file: ");
  {
    FaultyFileSystem files;
    files.fail_read = FaultyFileSystem::os_error(5);
    files.fail_replace = FaultyFileSystem::os_error(5);
    const auto kept = keep_unreadable_file(path, files);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind(), SettingsError::Kind::KeepUnreadable);
    EXPECT_EQ(kept.error().fmt(), prefix + support::os_error_text(5));
  }
  {
    FaultyFileSystem files;
    files.fail_create = FaultyFileSystem::os_error(28);
    const auto kept = keep_unreadable_file(path, files);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().fmt(), prefix + support::os_error_text(28));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.unreadable"));
  EXPECT_EQ(testing::file_contents(path), "{");
}

TEST(SettingsSave, CreatesTheFolderChainAndWritesTheFileForm) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(Settings::save(path, sample()));
  EXPECT_EQ(testing::file_contents(path), settings_to_pretty_json(sample()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "settings.json.tmp"));
  // Saving again over an existing file and a leftover temporary file.
  testing::write_file(dir.path() / "a" / "b" / "settings.json.tmp", "leftover from an earlier failure, longer than the new text");
  ASSERT_TRUE(Settings::save(path, Settings{}));
  EXPECT_EQ(testing::file_contents(path), settings_to_pretty_json(Settings{}));
  EXPECT_EQ(Settings::load(path), LoadedSettings{});
}

TEST(SettingsSave, RepeatsInterruptedWritesAndFinishesShortOnes) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  FaultyFileSystem files;
  files.write_script = {FaultyFileSystem::FileResult<std::size_t>(std::unexpected(
                            FaultyFileSystem::os_error(4, FileError::Kind::Interrupted))),
                        std::size_t{1}, std::size_t{10}};
  ASSERT_TRUE(Settings::save(path, sample(), files));
  EXPECT_EQ(testing::file_contents(path), settings_to_pretty_json(sample()));
  EXPECT_EQ(files.count("write"), 4u);
  EXPECT_EQ(files.calls.back(), "sync_folder");
  EXPECT_EQ(files.open_files, 0);
}

TEST(SettingsSave, EachFailingStepHasItsErrorAndLeavesTheTargetAlone) {
  using Step = std::function<void(FaultyFileSystem&)>;
  struct Case {
    std::string_view name;
    Step inject;
    std::string error;
    bool temporary_holds_new;
  };
  const auto denied = FaultyFileSystem::os_error(13);
  const Case cases[] = {
      {"folder", [&](FaultyFileSystem& f) { f.fail_create_directories = denied; },
       "could not create settings directory: " + support::os_error_text(13), false},
      {"temporary file", [&](FaultyFileSystem& f) { f.fail_create = FaultyFileSystem::os_error(28); },
       "could not write settings: " + support::os_error_text(28), false},
      {"write", [&](FaultyFileSystem& f) { f.write_script = {std::size_t{3}, std::unexpected(FaultyFileSystem::os_error(5))}; },
       "could not write settings: " + support::os_error_text(5), false},
      {"write of no bytes", [&](FaultyFileSystem& f) { f.write_script = {std::size_t{0}}; },
       "could not write settings: failed to write whole buffer", false},
      {"flush", [&](FaultyFileSystem& f) { f.fail_flush = FaultyFileSystem::os_error(5); },
       "could not write settings: " + support::os_error_text(5), true},
      // The final replace reports the Windows API's error form: the code as an HRESULT.
      {"replace", [&](FaultyFileSystem& f) { f.fail_replace = FileError{FileError::Kind::Other, 5, FileError::Form::WindowsApi}; },
       "could not replace settings file: " + support::windows_error_text(0x80070005), true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "settings.json";
    const std::string old_text = R"({"version": 1})";
    testing::write_file(path, old_text);
    FaultyFileSystem files;
    c.inject(files);
    const auto saved = Settings::save(path, sample(), files);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().fmt(), c.error) << c.name;
    EXPECT_EQ(testing::file_contents(path), old_text) << c.name;
    EXPECT_EQ(files.open_files, 0) << c.name;
    const auto temporary = testing::file_contents(dir.path() / "settings.json.tmp");
    if (c.temporary_holds_new) {
      EXPECT_EQ(temporary, settings_to_pretty_json(sample())) << c.name;
    }
  }
}

TEST(SettingsSave, ErrorKindsAndTexts) {
  EXPECT_EQ(SettingsError(SettingsError::Kind::Serialize, "x").fmt(), "could not serialize settings: x");
  EXPECT_EQ(temporary_path("/d/settings.json"), std::filesystem::path("/d/settings.json.tmp"));
}

TEST(SettingsSave, RealReplaceFailureKeepsTheOldTarget) {
  TempDir dir;
  // The target is a non-empty folder, which a rename cannot replace.
  const auto path = dir.path() / "settings.json";
  std::filesystem::create_directories(path / "inside");
  const auto saved = Settings::save(path, sample());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), SettingsError::Kind::Replace);
  EXPECT_TRUE(saved.error().fmt().starts_with("could not replace settings file: ")) << saved.error().fmt();
#ifdef _WIN32
  // MoveFileExW's error in its HRESULT form (access denied on Windows, Wine's own code there).
  EXPECT_TRUE(saved.error().fmt().ends_with(")") && saved.error().fmt().find("(0x8007") != std::string::npos)
      << saved.error().fmt();
#endif
#ifdef _WIN32
  // A failed replace on Windows removes its temporary file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
#else
  EXPECT_EQ(testing::file_contents(dir.path() / "settings.json.tmp"), settings_to_pretty_json(sample()));
#endif
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

}  // namespace
}  // namespace brivon::settings
