#include "src/commands.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/app_state.hpp"
#include "src/settings.hpp"
#include "src/support/json_writer.hpp"
#include "src/update_notify.hpp"
#include "tests/commands/recording_sink.hpp"
#include "tests/common/fake_framework.hpp"
#include "tests/common/fake_monitor_service.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeApp;
using testing::FakeMonitorService;
using testing::RecordingSink;

const std::string DDC = "ddc:00112233aabbccdd";
const std::string WMI = "wmi:8899aabbccddeeff";

std::vector<monitor::Monitor> two_monitors() {
  return {{DDC, "DELL U2720Q", 40, 100}, {WMI, "Built-in display", 70, 100}};
}

struct Commands : ::testing::Test {
  Commands() {
    auto owned = std::make_unique<FakeMonitorService>();
    service = owned.get();
    service->listed = two_monitors();
    settings_path = dir.path() / "settings.json";
    state = std::make_shared<app_state::AppState>(settings_path, std::move(owned), settings::LoadedSettings{});
    reporting = std::make_shared<telemetry::Telemetry>(testing::recording_telemetry(sink));
    updates = std::make_shared<update_check::UpdateState>();
    app.manage(state);
    app.manage(reporting);
    app.manage(updates);
  }

  struct Answer {
    bool handled;
    bool ok;
    std::string json;
  };
  Answer call(std::string name, std::string args = "{}") {
    auto prepared = testing::make_command_call(app, std::move(name), std::move(args));
    const bool handled = dispatch_command(prepared.call);
    EXPECT_EQ(prepared.reply->answers, 1);
    return {handled, prepared.reply->ok, prepared.reply->json};
  }

  log::LogCapture capture;
  testing::TempDir dir;
  std::filesystem::path settings_path;
  FakeApp app;
  FakeMonitorService* service = nullptr;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<app_state::AppState> state;
  std::shared_ptr<telemetry::Telemetry> reporting;
  std::shared_ptr<update_check::UpdateState> updates;
};

const std::string SETTINGS_DEFAULT =
    R"({"version":1,"restore_on_startup":false,"telemetry_enabled":true,"last_update_toast_version":null,"brightness":{}})";

TEST_F(Commands, EachCommandAnswersItsValue) {
  const std::string monitors = monitor::serialize_monitors(two_monitors());
  const std::string restored =
      R"({"version":1,"restore_on_startup":true,"telemetry_enabled":true,"last_update_toast_version":null,"brightness":{}})";
  const std::string with_write =
      R"({"version":1,"restore_on_startup":true,"telemetry_enabled":true,"last_update_toast_version":null,"brightness":{")" +
      DDC + R"(":65}})";
  service->read = std::uint16_t{42};
  struct Case {
    std::string name;
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"list_monitors", "{}", monitors},
      {"refresh_monitors", "{}", monitors},
      {"get_settings", "{}", SETTINGS_DEFAULT},
      {"get_brightness", R"({"monitorId":")" + WMI + R"("})", "42"},
      {"set_restore_on_startup", R"({"enabled":true})", restored},
      {"set_brightness", R"({"monitorId":")" + DDC + R"(","value":65,"extra":1})", "null"},
      {"get_settings", "{}", with_write},
      {"get_telemetry_config", "{}",
       R"({"dsn":"https://public@reports.example.invalid/7","enabled":true,"release":"brivon@0.2.1","tracesSampleRate":0.1})"},
      {"get_available_update", "{}", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.name, c.args);
    EXPECT_TRUE(answer.handled);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, c.answer);
  }
  EXPECT_THAT(service->reads, ElementsAre(WMI));
  EXPECT_THAT(service->writes, ElementsAre(std::pair<std::string, std::uint16_t>{DDC, 65}));
  // get_brightness goes past the cache: one listing for list_monitors, one for the refresh.
  EXPECT_EQ(service->list_calls, 2);
}

TEST_F(Commands, ArgumentErrorsNameTheKeyAndRunNothing) {
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  const auto sb = [](std::string detail) {
    return "invalid args `value` for command `set_brightness`: " + std::move(detail);
  };
  const std::string id = R"("monitorId":")" + DDC + R"(")";
  const Case cases[] = {
      {"set_brightness", "{" + id + R"(,"value":65536})", sb("invalid value: integer `65536`, expected u16")},
      {"set_brightness", "{" + id + R"(,"value":-1})", sb("invalid value: integer `-1`, expected u16")},
      {"set_brightness", "{" + id + R"(,"value":1.5})", sb("invalid type: floating point `1.5`, expected u16")},
      {"set_brightness", "{" + id + R"(,"value":1e2})", sb("invalid type: floating point `100.0`, expected u16")},
      {"set_brightness", "{" + id + R"(,"value":"50"})", sb(R"(invalid type: string "50", expected u16)")},
      {"set_brightness", "{" + id + R"(,"value":null})", sb("invalid type: null, expected u16")},
      {"set_brightness", "{" + id + "}", sb("command set_brightness missing required key value")},
      // The id is taken first, so a bad value behind a missing id is never looked at.
      {"set_brightness", R"({"value":1.5})",
       "invalid args `monitorId` for command `set_brightness`: command set_brightness missing required key monitorId"},
      {"set_brightness", R"({"monitorId":7,"value":5})",
       "invalid args `monitorId` for command `set_brightness`: invalid type: integer `7`, expected a string"},
      {"get_brightness", "{}",
       "invalid args `monitorId` for command `get_brightness`: command get_brightness missing required key monitorId"},
      {"get_brightness", "not json",
       "invalid args `monitorId` for command `get_brightness`: command get_brightness missing required key monitorId"},
      {"set_restore_on_startup", R"({"enabled":"true"})",
       R"(invalid args `enabled` for command `set_restore_on_startup`: invalid type: string "true", expected a boolean)"},
      {"set_restore_on_startup", R"({"enabled":1})",
       "invalid args `enabled` for command `set_restore_on_startup`: invalid type: integer `1`, expected a boolean"},
      {"set_telemetry_enabled", "{}",
       "invalid args `enabled` for command `set_telemetry_enabled`: command set_telemetry_enabled missing required key "
       "enabled"},
      {"set_telemetry_enabled", R"({"enabled":[true]})",
       "invalid args `enabled` for command `set_telemetry_enabled`: invalid type: sequence, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(c.name, c.args);
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, support::json_quote(c.error));
  }
  EXPECT_EQ(service->list_calls, 0);
  EXPECT_THAT(service->reads, IsEmpty());
  EXPECT_THAT(service->writes, IsEmpty());
  EXPECT_THAT(sink->events(), IsEmpty());
  EXPECT_THAT(app.emitted(), IsEmpty());
  EXPECT_THAT(testing::log_lines(capture), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(settings_path));
  EXPECT_TRUE(reporting->is_enabled());
}

TEST_F(Commands, TheLargestValueIsAnArgumentAndTheStateJudgesIt) {
  const auto answer = call("set_brightness", R"({"monitorId":")" + DDC + R"(","value":65535})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("brightness 65535 exceeds monitor maximum 100")");
}

TEST(CommandsWithoutState, MissingStatesAreNamedAndNothingRuns) {
  struct Case {
    const char* name;
    const char* args;
    const char* field;
    bool with_app_state;
  };
  const Case cases[] = {
      {"list_monitors", "{}", "state", false},
      {"refresh_monitors", "{}", "state", false},
      {"get_settings", "{}", "state", false},
      {"get_brightness", R"({"monitorId":"ddc:1"})", "state", false},
      {"set_brightness", R"({"monitorId":"ddc:1","value":3})", "state", false},
      {"set_restore_on_startup", R"({"enabled":true})", "state", false},
      {"set_telemetry_enabled", R"({"enabled":true})", "state", false},
      {"get_telemetry_config", "{}", "telemetry", false},
      {"get_available_update", "{}", "state", true},
      {"list_monitors", "{}", "telemetry", true},
      {"refresh_monitors", "{}", "telemetry", true},
      {"set_brightness", R"({"monitorId":"ddc:1","value":3})", "telemetry", true},
      {"set_telemetry_enabled", R"({"enabled":false})", "telemetry", true},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.field));
    FakeApp app;
    auto owned = std::make_unique<FakeMonitorService>();
    auto* service = owned.get();
    if (c.with_app_state) {
      app.manage(std::make_shared<app_state::AppState>(dir.path() / "settings.json", std::move(owned),
                                                       settings::LoadedSettings{}));
    }
    auto prepared = testing::make_command_call(app, c.name, c.args);
    EXPECT_TRUE(dispatch_command(prepared.call));
    EXPECT_FALSE(prepared.reply->ok);
    EXPECT_EQ(prepared.reply->json,
              support::json_quote(fmt::format("state not managed for field `{}` on command `{}`. You must call "
                                              "`.manage()` before using this command",
                                              c.field, c.name)));
    EXPECT_EQ(service->list_calls, 0);
    EXPECT_THAT(service->writes, IsEmpty());
    EXPECT_THAT(app.emitted(), IsEmpty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST_F(Commands, OtherNamesAreLeftToTheFramework) {
  for (const char* name : {"List_monitors", "list_monitors ", "list_monitor", "list_monitorss", "", "get-settings",
                           "GET_SETTINGS", "get_settings\n", "plugin:window|hide"}) {
    auto prepared = testing::make_command_call(app, name);
    EXPECT_FALSE(dispatch_command(prepared.call)) << name;
    // Given back unanswered, for the framework's own rejection.
    EXPECT_FALSE(prepared.reply->answered()) << name;
    EXPECT_EQ(prepared.call.name, name);
    EXPECT_FALSE(prepared.call.responder.answered()) << name;
  }
  EXPECT_EQ(service->list_calls, 0);
  EXPECT_THAT(sink->events(), IsEmpty());
}

// --- monitored commands --------------------------------------------------------------------

TEST_F(Commands, ListingIsOneMonitoredOperationEvenFromTheCache) {
  call("list_monitors");
  call("list_monitors");
  call("refresh_monitors");
  EXPECT_EQ(service->list_calls, 2);
  EXPECT_THAT(sink->events(),
              ElementsAre("start monitor enumeration monitor.enumerate", "finish monitor.enumerate success",
                          "start monitor enumeration monitor.enumerate", "finish monitor.enumerate success",
                          "start monitor refresh monitor.enumerate", "finish monitor.enumerate success"));
}

TEST_F(Commands, FailedOperationsReportAFixedMessageWithTheBackEnd) {
  struct Case {
    std::string id;
    const char* backend;
  };
  const Case cases[] = {{DDC, "ddc"}, {WMI, "wmi"}, {"DDC:00112233aabbccdd", "-"}, {"Wmi:1", "-"},
                        {"ddc", "-"},  {"", "-"},    {"usb:0011", "-"}};
  service->on_set = [](std::string_view, std::uint16_t) -> Status { return std::unexpected("I2C bus jammed"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto before = sink->events().size();
    const auto answer = call("set_brightness", R"({"monitorId":")" + c.id + R"(","value":10})");
    EXPECT_FALSE(answer.ok);
    const auto events = sink->events();
    ASSERT_EQ(events.size(), before + 3);
    EXPECT_EQ(events[before], "start brightness write brightness.write");
    EXPECT_EQ(events[before + 1], "finish brightness.write error");
    EXPECT_EQ(events[before + 2], fmt::format("failure Monitor operation failed | brightness.write | {}", c.backend));
    EXPECT_EQ(answer.json, R"("I2C bus jammed")");
  }

  service->listed = std::unexpected(std::string("enumeration failed: no displays"));
  const auto before = sink->events().size();
  const auto answer = call("refresh_monitors");
  EXPECT_EQ(answer.json, R"("enumeration failed: no displays")");
  const auto events = sink->events();
  EXPECT_THAT(std::vector(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
              ElementsAre("start monitor refresh monitor.enumerate", "finish monitor.enumerate error",
                          "failure Monitor operation failed | monitor.enumerate | -"));
}

TEST_F(Commands, NothingIsReportedWhileReportsAreOffOrWithoutADsn) {
  service->on_set = [](std::string_view, std::uint16_t) -> Status { return std::unexpected("write failed"); };
  for (bool enabled : {false, true}) {
    *reporting = testing::recording_telemetry(sink, enabled, /*with_dsn=*/!enabled);
    EXPECT_EQ(call("set_brightness", R"({"monitorId":")" + DDC + R"(","value":10})").json, R"("write failed")");
    EXPECT_TRUE(call("list_monitors").ok);
  }
  EXPECT_THAT(sink->events(), IsEmpty());
}

TEST_F(Commands, AnExceptionInTheBodyAbandonsTheOperationAndStillAnswers) {
  service->throw_on_list = true;
  auto prepared = testing::make_command_call(app, "list_monitors");
  EXPECT_TRUE(dispatch_command(prepared.call));
  EXPECT_FALSE(prepared.reply->ok);
  EXPECT_EQ(prepared.reply->answers, 1);
  EXPECT_EQ(prepared.reply->json, R"("command list_monitors failed")");
  EXPECT_THAT(sink->events(),
              ElementsAre("start monitor enumeration monitor.enumerate", "finish monitor.enumerate abandoned"));
  // The cache lock was held: it is poisoned now and says so.
  service->throw_on_list = false;
  EXPECT_EQ(call("list_monitors").json, R"("monitor cache lock is poisoned")");
}

// --- the telemetry switch ---------------------------------------------------------------------

TEST_F(Commands, SettingTheSwitchSavesStoresTheFlagAndTellsThePages) {
  for (bool enabled : {false, false, true}) {
    const auto answer = call("set_telemetry_enabled", fmt::format(R"({{"enabled":{}}})", enabled));
    ASSERT_TRUE(answer.ok);
    EXPECT_NE(answer.json.find(fmt::format(R"("telemetry_enabled":{})", enabled)), std::string::npos);
    EXPECT_EQ(reporting->is_enabled(), enabled);
    EXPECT_EQ(settings::Settings::load(settings_path).settings.telemetry_enabled, enabled);
  }
  // The same value again still saves and announces.
  EXPECT_THAT(app.emitted(), ElementsAre(testing::EmittedEvent{"brivon://telemetry-changed", "false"},
                                         testing::EmittedEvent{"brivon://telemetry-changed", "false"},
                                         testing::EmittedEvent{"brivon://telemetry-changed", "true"}));
}

TEST_F(Commands, AFailedSaveLeavesTheSwitchAlone) {
  std::ofstream(dir.path() / "blocker") << "a file where the settings folder should be";
  FakeApp other;
  auto blocked = std::make_shared<app_state::AppState>(dir.path() / "blocker" / "settings.json",
                                                       std::make_unique<FakeMonitorService>(), settings::LoadedSettings{});
  other.manage(blocked);
  other.manage(reporting);
  auto prepared = testing::make_command_call(other, "set_telemetry_enabled", R"({"enabled":false})");
  EXPECT_TRUE(dispatch_command(prepared.call));
  EXPECT_FALSE(prepared.reply->ok);
  EXPECT_TRUE(prepared.reply->json.starts_with(R"("could not create settings directory: )")) << prepared.reply->json;
  EXPECT_TRUE(reporting->is_enabled());
  EXPECT_THAT(other.emitted(), IsEmpty());
}

TEST_F(Commands, AFailedAnnouncementIsAWarningOnly) {
  app.fail("emit", "no pages");
  const auto answer = call("set_telemetry_enabled", R"({"enabled":false})");
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(reporting->is_enabled());
  EXPECT_THAT(testing::log_lines(capture),
              ElementsAre("WARN brivon: could not notify windows about telemetry preference: no pages"));
}

TEST_F(Commands, TelemetryConfigWithoutADsnStillShowsThePreference) {
  *reporting = testing::recording_telemetry(sink, true, /*with_dsn=*/false);
  EXPECT_EQ(call("get_telemetry_config").json,
            R"({"dsn":null,"enabled":true,"release":"brivon@0.2.1","tracesSampleRate":0.1})");
}

TEST_F(Commands, AvailableUpdateOnceStored) {
  updates->store({"1.2.0", "https://kelpwork.com/software/brivon?from=0.2.1"});
  EXPECT_EQ(call("get_available_update").json,
            R"({"version":"1.2.0","pageUrl":"https://kelpwork.com/software/brivon?from=0.2.1"})");
}

}  // namespace
}  // namespace brivon::commands
