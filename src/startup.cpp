#include "src/startup.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/thread_stack.hpp"
#include "platform/user_notice.hpp"
#include "src/app_state.hpp"
#include "src/commands.hpp"
#include "src/config/app_context.hpp"
#include "src/installation.hpp"
#include "src/settings.hpp"
#include "src/shell.hpp"
#include "src/support/log.hpp"
#include "src/support/system_error.hpp"
#include "src/update_check.hpp"
#include "src/update_notify.hpp"

namespace brivon::startup {

namespace {

constexpr std::string_view TARGET = "brivon";

log::Level log_level(fw::LogLevel level) {
  switch (level) {
    case fw::LogLevel::Error: return log::Level::Error;
    case fw::LogLevel::Warn: return log::Level::Warn;
    case fw::LogLevel::Info: return log::Level::Info;
    case fw::LogLevel::Debug: return log::Level::Debug;
    case fw::LogLevel::Trace: return log::Level::Trace;
  }
  return log::Level::Info;
}

// Standard error is the start-up's own channel, but a program without a console has no one
// reading it: the message also goes to the log file (started here when the framework has not
// yet) and, on Windows, into a message box.
[[noreturn]] void fatal(const RunServices& services, std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  std::fflush(stderr);
  if (!log::writes_file() && services.log_folder) {
    if (auto folder = services.log_folder()) log::configure(log::Level::Info, *folder);
  }
  log::error(TARGET, "{}", message);
  if (services.tell_user) services.tell_user(message);
  // As a quit ends it: the window framework may be in place by now, with threads of its own (on
  // Windows, DLL detach code that would wait for them, and the single-instance mutex and window
  // held for as long as the process hangs).
  platform::process::end(FATAL_EXIT_CODE);
}

fw::FwStatus build_tray_icon(fw::App& app) {
  auto show = app.menu_item("show", "Show", true, std::nullopt);
  if (!show) return std::unexpected(show.error());
  auto quit = app.menu_item("quit", "Quit", true, std::nullopt);
  if (!quit) return std::unexpected(quit.error());
  auto menu = app.menu({std::move(*show), std::move(*quit)});
  if (!menu) return std::unexpected(menu.error());

  fw::TrayIconSettings tray;
  tray.tooltip = "Brivon";
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = false;
  tray.icon = app.context().default_window_icon;
  tray.on_menu_event = [](fw::App& a, const fw::MenuEvent& event) { handle_tray_menu_event(a, event); };
  auto suppress_next_click = std::make_shared<std::atomic<bool>>(false);
  tray.on_tray_icon_event = [suppress_next_click](fw::App& a, const fw::TrayIconEvent& event) {
    handle_tray_icon_event(a, event, *suppress_next_click);
  };
  return app.build_tray_icon(std::move(tray));
}

}  // namespace

SetupServices system_services() {
  return SetupServices{
      .monitor_service = [] { return std::make_unique<monitor::SystemMonitorService>(); },
      .telemetry = [](bool enabled, std::string id) { return telemetry::init_telemetry(enabled, std::move(id)); },
      .spawn_update_check = [](std::shared_ptr<fw::App> app) { update_check::spawn_update_check(std::move(app)); },
  };
}

fw::FwStatus setup_app(fw::App& app) { return setup_app(app, system_services()); }

fw::FwStatus setup_app(fw::App& app, const SetupServices& services) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const auto settings_path = *data_dir / settings::FILE_NAME;
  const auto identity_path = *data_dir / "installation-id";

  std::string installation_id = installation::load_or_create_installation_id(identity_path);
  log::info(TARGET, "Brivon starting; settings path: {}", settings_path.string());
  settings::LoadedSettings loaded = settings::Settings::load(settings_path);

  auto state = std::make_shared<app_state::AppState>(settings_path, services.monitor_service(), std::move(loaded));
  const bool telemetry_enabled = state->settings_snapshot().telemetry_enabled;
  app.manage(state);

  auto reporting = std::make_shared<telemetry::Telemetry>(services.telemetry(telemetry_enabled, std::move(installation_id)));
  app.manage(reporting);

  // Dropped unfinished by an early return below, the guard ends the trace as "abandoned".
  auto startup = telemetry::open_operation(*reporting, "application startup", telemetry::OP_APP_STARTUP);

  app.manage(std::make_shared<TrayState>());
  app.manage(std::make_shared<update_check::UpdateState>());

  for (const auto& window : app.context().config.windows) {
    if (auto built = app.build_window(window); !built) return std::unexpected(built.error());
  }
  if (auto tray = build_tray_icon(app); !tray) return tray;

  if (reporting->transport_on() && reporting->sink) reporting->sink->record_app_start();
  state->restore_startup_brightness();
  services.spawn_update_check(app.handle());

  telemetry::finish_operation(std::move(startup), telemetry::STATUS_SUCCESS);
  return {};
}

fw::Builder make_builder(std::function<fw::FwStatus(fw::App&)> setup) {
  // The window-event handler is called with the window alone; the shell also needs the
  // application, which the framework first gives to the set-up hook, before any window exists.
  auto application = std::make_shared<std::atomic<fw::App*>>(nullptr);

  fw::Builder builder;
  builder.single_instance = [](fw::App& app, std::vector<std::string> args, std::string cwd) {
    handle_second_launch(app, args, cwd);
  };
  builder.autostart = fw::Builder::Autostart{};
  builder.opener = fw::Builder::Opener{};
  builder.logging = fw::Builder::Logging{
      .level = fw::LogLevel::Info,
      .install = [](fw::LogLevel level, const std::filesystem::path& dir) { log::configure(log_level(level), dir); },
      .write = [](fw::LogLevel level, std::string_view text) { log::write("brivon::framework", log_level(level), text); },
  };
  builder.setup = [application, setup = std::move(setup)](fw::App& app) {
    application->store(&app);
    return setup(app);
  };
  builder.on_window_event = [application](fw::Window& window, fw::WindowEvent& event) {
    if (fw::App* app = application->load()) handle_window_event(*app, window, event);
  };
  builder.command_handler = [](fw::CommandCall call) {
    if (!commands::dispatch_command(call)) fw::reject_unknown_command(call);
  };
  builder.on_session_end = [](fw::App& app) { handle_session_end(app); };
  return builder;
}

RunServices system_run_services() {
  return RunServices{
      .run_on_thread = platform::thread_stack::run_and_join,
      .context_thread = config::run_context_thread,
      .build = fw::build_application,
      .setup = [](fw::App& app) { return setup_app(app); },
      .tell_user = platform::user_notice::tell_failure,
      .log_folder = [] { return platform::known_folders::app_log_dir(config::APP_IDENTIFIER); },
  };
}

void run_app() { run_app(system_run_services()); }

void run_app(RunServices services) {
  fw::Builder builder = make_builder(services.setup);
  builder.tell_user = services.tell_user;

  std::promise<Result<fw::ApplicationContext>> promise;
  auto future = promise.get_future();
  std::expected<void, int> started;
  std::optional<std::string> thread_failure;
  try {
    started = services.run_on_thread(STARTUP_THREAD_STACK_SIZE, [&, assets = config::compiled_asset_set()] {
      services.context_thread(assets, std::move(promise));
    });
  } catch (const std::exception& e) {
    thread_failure = e.what();
  } catch (...) {
    thread_failure = "unknown failure";
  }
  if (!started) {
    fatal(services,
          fmt::format("unable to create thread with 8MiB stack: {}", support::os_error_text(started.error())));
  }

  Result<fw::ApplicationContext> context = std::unexpected(thread_failure.value_or("no configuration was handed back"));
  if (!thread_failure) {
    try {
      context = future.get();
    } catch (const std::exception& e) {
      context = std::unexpected(std::string(e.what()));
    }
  }
  if (!context) {
    fatal(services, fmt::format("the compiled-in configuration failed during its creation: {}", context.error()));
  }

  auto runtime = services.build(std::move(builder), std::move(*context));
  if (!runtime) fatal(services, fmt::format("error while running Brivon: {}", runtime.error()));
  (*runtime)->run();
  // The loop ends the process; a runtime that came back would leave nothing to run.
  std::abort();
}

}  // namespace brivon::startup
