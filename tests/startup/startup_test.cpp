#include "src/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/app_state.hpp"
#include "src/commands.hpp"
#include "src/shell.hpp"
#include "src/support/log.hpp"
#include "src/update_notify.hpp"
#include "tests/commands/recording_sink.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/fake_framework.hpp"
#include "tests/common/fake_monitor_service.hpp"
#include "tests/common/test_support.hpp"
#include "tests/crash_report/receiver/receiver.hpp"
#include "tests/crash_report/receiver/sources.hpp"

namespace brivon::startup {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::FakeApp;
using testing::FakeMonitorService;
using testing::RecordingSink;

const std::uint8_t ICON_PIXELS[4] = {1, 2, 3, 4};

fw::WindowSettings hidden_window(std::string label, double width, double height) {
  fw::WindowSettings w;
  w.label = std::move(label);
  w.page = w.label + ".html";
  w.size = {width, height};
  w.visible = false;
  return w;
}

struct Setup : ::testing::Test {
  Setup() {
    app.app_data_path = dir.path() / "com.kelpwork.brivon";
    app.context_value.config.windows = {hidden_window("main", 800, 600), hidden_window("flyout", 540, 338)};
    app.context_value.default_window_icon = fw::Image{ICON_PIXELS, 1, 1};
    app.work_area = fw::ScreenRect{0, 0, 1920, 1040};
    services.monitor_service = [this] {
      auto owned = std::make_unique<FakeMonitorService>();
      service = owned.get();
      service->listed = std::vector<monitor::Monitor>{{"ddc:00112233aabbccdd", "DELL", 30, 100}};
      return owned;
    };
    services.telemetry = [this](bool enabled, std::string id) {
      installation_id = id;
      return testing::recording_telemetry(sink, enabled);
    };
    services.spawn_update_check = [this](std::shared_ptr<fw::App> handle) {
      spawned.push_back(handle.get());
      // Every shared state exists before the update check starts.
      EXPECT_TRUE(handle->state<update_check::UpdateState>());
      EXPECT_TRUE(handle->state<app_state::AppState>());
    };
  }

  void write_settings(std::string_view text) {
    std::filesystem::create_directories(app.app_data_path);
    std::ofstream(app.app_data_path / "settings.json") << text;
  }

  log::LogCapture capture;
  testing::TempDir dir;
  FakeApp app;
  SetupServices services;
  FakeMonitorService* service = nullptr;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::string installation_id;
  std::vector<fw::App*> spawned;
};

TEST_F(Setup, BuildsTheStatesWindowsAndTrayInOrder) {
  ASSERT_TRUE(setup_app(app, services).has_value());

  EXPECT_THAT(app.calls(), ElementsAre("app_data_dir", "build_window main", "build_window flyout",
                                       "menu_item show Show", "menu_item quit Quit", "menu show,quit",
                                       "build_tray_icon"));
  EXPECT_THAT(app.managed_order(),
              ElementsAre(typeid(app_state::AppState).name(), typeid(telemetry::Telemetry).name(),
                          typeid(TrayState).name(), typeid(update_check::UpdateState).name()));
  EXPECT_FALSE(app.window("main")->visible);
  EXPECT_FALSE(app.window("flyout")->visible);
  EXPECT_FALSE(app.state<TrayState>()->rect());
  EXPECT_FALSE(app.state<update_check::UpdateState>()->available());
  EXPECT_EQ(app.state<app_state::AppState>()->settings_path(), app.app_data_path / "settings.json");

  // The identity is created on disk (with its folder); the settings file is not.
  std::ifstream id_file(app.app_data_path / "installation-id");
  std::string stored((std::istreambuf_iterator<char>(id_file)), {});
  EXPECT_EQ(stored, installation_id);
  EXPECT_EQ(installation_id.size(), 36U);
  EXPECT_FALSE(std::filesystem::exists(app.app_data_path / "settings.json"));

  const auto& tray = app.tray_icon();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Brivon");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_TRUE(tray->icon && tray->menu);
  EXPECT_EQ(tray->icon->rgba.data(), ICON_PIXELS);
  ASSERT_EQ(tray->menu->items.size(), 2U);
  EXPECT_EQ(tray->menu->items[1].id, "quit");
  EXPECT_TRUE(tray->menu->items[1].enabled);
  EXPECT_FALSE(tray->menu->items[1].accelerator);

  EXPECT_THAT(sink->events(), ElementsAre("start application startup app.startup", "app start",
                                          "finish app.startup success"));
  EXPECT_THAT(spawned, ElementsAre(&app));
  EXPECT_EQ(service->list_calls, 0);  // restore is off by default: no enumeration
  EXPECT_THAT(testing::log_lines(capture),
              ElementsAre(fmt::format("INFO brivon: Brivon starting; settings path: {}",
                                      (app.app_data_path / "settings.json").string()),
                          "INFO brivon::app_state: startup brightness restoration is disabled"));
}

TEST_F(Setup, TheTrayHandlersReachTheShellWithTheirOwnSuppressFlag) {
  ASSERT_TRUE(setup_app(app, services).has_value());
  const auto& tray = *app.tray_icon();
  fw::TrayIconEvent release;
  release.rect = fw::TrayIconEvent::PhysicalRect{1800, 1050, 24, 24};
  fw::TrayIconEvent double_click = release;
  double_click.kind = fw::TrayIconEvent::Kind::DoubleClick;

  tray.on_tray_icon_event(app, double_click);
  EXPECT_TRUE(app.window("main")->visible);
  tray.on_tray_icon_event(app, release);  // swallowed after the double click
  EXPECT_FALSE(app.window("flyout")->visible);
  tray.on_tray_icon_event(app, release);
  EXPECT_TRUE(app.window("flyout")->visible);
  EXPECT_EQ(app.window("flyout")->position, (fw::PhysicalPosition{1375, 697}));

  tray.on_menu_event(app, {"quit"});
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(Setup, RestoresSavedBrightnessBeforeTheLoopServesAnything) {
  write_settings(R"({"restore_on_startup":true,"brightness":{"ddc:00112233aabbccdd":55,"ddc:gone":9}})");
  ASSERT_TRUE(setup_app(app, services).has_value());
  EXPECT_THAT(service->writes, ElementsAre(std::pair<std::string, std::uint16_t>{"ddc:00112233aabbccdd", 55}));
  // The pages' first listing shows the level the restore set, not the one read before it.
  auto listed = app.state<app_state::AppState>()->monitors();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).current_brightness, 55);
}

TEST_F(Setup, ReportsOffOpenNothingAndSendNoCounter) {
  write_settings(R"({"telemetry_enabled":false})");
  ASSERT_TRUE(setup_app(app, services).has_value());
  EXPECT_FALSE(app.state<telemetry::Telemetry>()->is_enabled());
  EXPECT_THAT(sink->events(), IsEmpty());
  EXPECT_THAT(spawned, ElementsAre(&app));
}

// A settings file cut short (a crash in another program's write, a sync client, a hand edit)
// while it had reports off. Through the real reporting client, with every trace sampled, to a
// receiver on loopback: nothing leaves, from start-up through a slider's write to the end of the
// run; the pages are told reports are off; and the first save keeps the old text beside the file.
TEST_F(Setup, ACutShortFileThatHadReportsOffSendsNothingAndIsKeptBesideTheNewFile) {
  auto receiver = testing::LoopbackReceiver::start();
  if (!receiver) GTEST_SKIP() << "no loopback receiver in this build";
  testing::FakeSources sources;
  sources.set_random(0.0);
  services.telemetry = [&](bool enabled, std::string id) {
    platform::crash_report::ClientOptions options;
    options.capture_crashes = false;
    options.shutdown_timeout = std::chrono::seconds(10);
    sources.install(options);
    return telemetry::init_telemetry_with(enabled, std::move(id), receiver->dsn(), std::move(options));
  };
  const std::string cut_short =
      "{\n  \"version\": 1,\n  \"restore_on_startup\": false,\n  \"telemetry_enabled\": false,\n  \"last_upd";
  const auto settings_path = app.app_data_path / "settings.json";
  std::filesystem::create_directories(app.app_data_path);
  testing::write_file(settings_path, cut_short);
  {
    FakeApp run;
    run.app_data_path = app.app_data_path;
    run.context_value = app.context_value;
    ASSERT_TRUE(setup_app(run, services).has_value());
    const auto reporting = run.state<telemetry::Telemetry>();
    ASSERT_TRUE(reporting->client.has_value());
    EXPECT_FALSE(reporting->is_enabled());

    auto settings = testing::make_command_call(run, "get_settings");
    ASSERT_TRUE(commands::dispatch_command(settings.call));
    EXPECT_THAT(settings.reply->json, HasSubstr(R"("telemetry_enabled":false)"));
    auto config = testing::make_command_call(run, "get_telemetry_config");
    ASSERT_TRUE(commands::dispatch_command(config.call));
    EXPECT_THAT(config.reply->json, HasSubstr(R"("enabled":false)"));

    auto write = testing::make_command_call(run, "set_brightness", R"({"monitorId":"ddc:00112233aabbccdd","value":40})");
    ASSERT_TRUE(commands::dispatch_command(write.call));
    ASSERT_TRUE(write.reply->ok) << write.reply->json;
    EXPECT_TRUE(reporting->client->flush(std::chrono::seconds(10)));
  }
  EXPECT_TRUE(receiver->requests().empty()) << receiver->requests().front().body;

  EXPECT_EQ(testing::file_contents(app.app_data_path / "settings.json.unreadable"), cut_short);
  const auto saved = settings::Settings::load(settings_path);
  EXPECT_FALSE(saved.unreadable);
  EXPECT_FALSE(saved.settings.telemetry_enabled);
  EXPECT_EQ(saved.settings.brightness, (std::map<std::string, std::uint16_t>{{"ddc:00112233aabbccdd", 40}}));
}

TEST_F(Setup, TheStartLineFollowsTheIdentityAndPrecedesTheSettings) {
  std::filesystem::create_directories(app.app_data_path);
  std::ofstream(app.app_data_path / "installation-id") << "not a uuid";
  write_settings("{ broken");
  ASSERT_TRUE(setup_app(app, services).has_value());
  const auto lines = testing::log_lines(capture);
  ASSERT_GE(lines.size(), 3U);
  EXPECT_THAT(lines[0], HasSubstr("WARN brivon::installation:"));
  EXPECT_THAT(lines[1], HasSubstr("INFO brivon: Brivon starting; settings path:"));
  EXPECT_THAT(lines[2], HasSubstr("WARN brivon::settings: could not parse"));
}

TEST_F(Setup, AFailedStepEndsTheHookAndLaterStepsDoNotRun) {
  struct Case {
    const char* fail;
    std::vector<std::string> calls;
    std::vector<std::string> reports;
  };
  const std::vector<std::string> abandoned = {"start application startup app.startup",
                                              "finish app.startup abandoned"};
  const Case cases[] = {
      {"app_data_dir", {"app_data_dir"}, {}},
      {"build_window:main", {"app_data_dir", "build_window main"}, abandoned},
      {"build_window:flyout", {"app_data_dir", "build_window main", "build_window flyout"}, abandoned},
      {"menu_item:show", {"app_data_dir", "build_window main", "build_window flyout", "menu_item show Show"},
       abandoned},
      {"menu_item:quit",
       {"app_data_dir", "build_window main", "build_window flyout", "menu_item show Show", "menu_item quit Quit"},
       abandoned},
      {"menu",
       {"app_data_dir", "build_window main", "build_window flyout", "menu_item show Show", "menu_item quit Quit",
        "menu show,quit"},
       abandoned},
      {"build_tray_icon",
       {"app_data_dir", "build_window main", "build_window flyout", "menu_item show Show", "menu_item quit Quit",
        "menu show,quit", "build_tray_icon"},
       abandoned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    FakeApp fresh;
    fresh.app_data_path = app.app_data_path;
    fresh.context_value = app.context_value;
    auto fresh_sink = std::make_shared<RecordingSink>();
    services.telemetry = [&](bool enabled, std::string) { return testing::recording_telemetry(fresh_sink, enabled); };
    spawned.clear();
    capture.clear();
    fresh.fail(c.fail, "no display connection");

    auto result = setup_app(fresh, services);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no display connection");
    EXPECT_EQ(fresh.calls(), c.calls);
    EXPECT_THAT(fresh_sink->events(), ::testing::ElementsAreArray(c.reports));
    EXPECT_FALSE(fresh.tray_icon());
    EXPECT_THAT(spawned, IsEmpty());
    for (const auto& line : testing::log_lines(capture)) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("restoration")));  // the restore step did not run
    }
  }
}

// --- registrations ---------------------------------------------------------------------------

TEST_F(Setup, TheBuilderRegistersTheFacilitiesAndRoutesWindowEvents) {
  int setups = 0;
  fw::Builder builder = make_builder([&](fw::App& a) {
    ++setups;
    return setup_app(a, services);
  });
  ASSERT_TRUE(builder.single_instance && builder.setup && builder.on_window_event && builder.command_handler);
  ASSERT_TRUE(builder.autostart && builder.opener && builder.logging);
  EXPECT_THAT(builder.autostart->args, IsEmpty());
  EXPECT_FALSE(builder.autostart->app_name);
  EXPECT_TRUE(builder.opener->open_links_on_click);
  EXPECT_EQ(builder.logging->level, fw::LogLevel::Info);
  ASSERT_TRUE(builder.logging->install);
  ASSERT_TRUE(builder.logging->write);
  // The framework's own records go through the program's logger under a target of their own.
  capture.clear();
  builder.logging->write(fw::LogLevel::Warn, "a web view process failed");
  EXPECT_THAT(capture.records(),
              ElementsAre(log::Record{"brivon::framework", log::Level::Warn, "a web view process failed"}));
  capture.clear();

  ASSERT_TRUE(builder.setup(app).has_value());
  EXPECT_EQ(setups, 1);

  // A focus loss of the flyout reaches the shell with the application the hook was given.
  auto flyout = app.window("flyout");
  flyout->visible = true;
  fw::WindowEvent unfocused(fw::WindowEvent::Kind::Unfocused);
  builder.on_window_event(*flyout, unfocused);
  EXPECT_FALSE(flyout->visible);

  // The session's end is logged; the framework ends the run itself.
  capture.clear();
  ASSERT_TRUE(builder.on_session_end);
  builder.on_session_end(app);
  EXPECT_THAT(testing::log_lines(capture), ElementsAre("INFO brivon: Brivon ending with the user session"));
  EXPECT_FALSE(app.exit_code());

  capture.clear();
  builder.single_instance(app, {"brivon"}, "/");
  EXPECT_THAT(testing::log_lines(capture),
              ElementsAre("INFO brivon: another Brivon launch requested; showing the existing instance"));
  EXPECT_TRUE(app.window("main")->visible);

  auto prepared = testing::make_command_call(app, "get_settings");
  builder.command_handler(std::move(prepared.call));
  EXPECT_TRUE(prepared.reply->ok);
  // A name the program does not know gets the framework's rejection, which names it; not the
  // text of a command that failed or went unanswered.
  const std::pair<const char*, const char*> unknown_names[] = {
      {"get_Settings", R"("unknown command get_Settings")"},
      {"x\"y\n", R"("unknown command x\"y\n")"},
  };
  for (const auto& [name, rejection] : unknown_names) {
    auto unknown = testing::make_command_call(app, name);
    builder.command_handler(std::move(unknown.call));
    EXPECT_EQ(unknown.reply->answers, 1);
    EXPECT_FALSE(unknown.reply->ok);
    EXPECT_EQ(unknown.reply->json, rejection);
  }
}

// --- fatal start-up paths -------------------------------------------------------------------------

class ExitingRuntime final : public fw::Runtime {
 public:
  [[noreturn]] void run() override {
    std::fputs("event loop entered\n", stderr);
    std::exit(0);
  }
};

RunServices fake_run_services() {
  RunServices services = system_run_services();
  services.build = [](fw::Builder, fw::ApplicationContext) -> fw::FwResult<std::unique_ptr<fw::Runtime>> {
    return std::make_unique<ExitingRuntime>();
  };
  services.setup = [](fw::App&) -> fw::FwStatus { return {}; };
  return services;
}

TEST(RunAppDeathTest, ReachesTheEventLoopWithTheBuiltConfiguration) {
  auto services = fake_run_services();
  std::size_t stack = 0;
  services.run_on_thread = [&](std::size_t size, std::function<void()> body) -> std::expected<void, int> {
    stack = size;
    body();
    if (stack != 8 * 1024 * 1024) std::exit(3);
    return {};
  };
  EXPECT_EXIT(run_app(services), ::testing::ExitedWithCode(0), "event loop entered");
}

// A fatal error's line on standard error, then what the user is told (a message box on Windows),
// marked "(logged)" when the log file in `log_dir` already holds the same text: the test reads
// it back in the process that is ending.
RunServices fatal_run_services(const std::filesystem::path& log_dir) {
  RunServices services = fake_run_services();
  services.log_folder = [log_dir]() -> std::expected<std::filesystem::path, std::string> { return log_dir; };
  services.tell_user = [log_dir](std::string_view text) {
    std::ifstream in(log_dir / log::FILE_NAME, std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool found = logged.find(fmt::format("[brivon][ERROR] {}\n", text)) != std::string::npos;
    std::fputs(fmt::format("told: {}{}\n", text, found ? " (logged)" : "").c_str(), stderr);
  };
  return services;
}

TEST(RunAppDeathTest, FatalErrorsEndWithStatus101AndSayItOnStandardErrorInTheLogAndToTheUser) {
  struct Case {
    const char* name;
    std::function<void(RunServices&)> fail;
    std::string message;  // a regular expression
  };
  const std::vector<Case> cases{
      {"no thread",
       [](RunServices& services) {
         services.run_on_thread = [](std::size_t, std::function<void()>) -> std::expected<void, int> {
           return std::unexpected(EAGAIN);
         };
       },
       "unable to create thread with 8MiB stack: .+ \\(os error 11\\)"},
      {"no configuration",
       [](RunServices& services) {
         services.context_thread = [](config::EmbeddedAssetSet, std::promise<Result<fw::ApplicationContext>> result) {
           result.set_value(std::unexpected(std::string("version 0.2 is not a semantic version")));
         };
       },
       "the compiled-in configuration failed during its creation: version 0.2 is not a semantic version"},
      {"configuration thread failed",
       [](RunServices& services) {
         services.context_thread = [](config::EmbeddedAssetSet, std::promise<Result<fw::ApplicationContext>>) {
           throw std::runtime_error("out of memory");
         };
       },
       "the compiled-in configuration failed during its creation: out of memory"},
      {"no application",
       [](RunServices& services) {
         services.build = [](fw::Builder, fw::ApplicationContext) -> fw::FwResult<std::unique_ptr<fw::Runtime>> {
           return std::unexpected(std::string("the running instance did not take the launch within 10 s"));
         };
       },
       "error while running Brivon: the running instance did not take the launch within 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto services = fatal_run_services(dir.path() / "logs");
    c.fail(services);
    // The end runs no exit handlers (nor static destructors): the framework's threads may still
    // use what they would destroy.
    EXPECT_EXIT(
        {
          std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
          run_app(services);
        },
        ::testing::ExitedWithCode(101), "^" + c.message + "\ntold: " + c.message + " \\(logged\\)\n$");
  }
}

TEST(RunAppDeathTest, TheFrameworkIsGivenTheNoticeForAFailedSetUpHook) {
  auto services = fake_run_services();
  services.tell_user = [](std::string_view text) { std::fputs(fmt::format("told: {}\n", text).c_str(), stderr); };
  services.build = [](fw::Builder builder, fw::ApplicationContext) -> fw::FwResult<std::unique_ptr<fw::Runtime>> {
    if (builder.tell_user) builder.tell_user("the set-up hook failed: no settings");
    std::exit(101);
  };
  EXPECT_EXIT(run_app(services), ::testing::ExitedWithCode(101), "^told: the set-up hook failed: no settings\n$");
}

}  // namespace
}  // namespace brivon::startup
