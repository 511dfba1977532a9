#pragma once
// Start-up: run_app configures the window framework (single instance, start at login, link
// opener, logging, the set-up hook, the window-event and command handlers), has the compiled-in
// configuration assembled on a thread with an 8 MiB stack, builds the application and enters the
// event loop. setup_app is the set-up hook: identity, settings, the four shared states, the
// hidden windows, the tray icon, the start-up restore and the update check.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"
#include "src/config/assets.hpp"
#include "src/monitor/monitor.hpp"
#include "src/support/result.hpp"
#include "src/telemetry.hpp"

namespace brivon::startup {

namespace fw = platform::framework;

inline constexpr std::size_t STARTUP_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr int FATAL_EXIT_CODE = 101;

// What the set-up hook makes of the outside world; tests replace these.
struct SetupServices {
  std::function<std::unique_ptr<monitor::MonitorService>()> monitor_service;
  std::function<telemetry::Telemetry(bool enabled, std::string installation_id)> telemetry;
  std::function<void(std::shared_ptr<fw::App>)> spawn_update_check;
};

// The program's own: SystemMonitorService, init_telemetry, spawn_update_check.
[[nodiscard]] SetupServices system_services();

// The set-up hook; answers the error of the first step that failed.
[[nodiscard]] fw::FwStatus setup_app(fw::App& app);
[[nodiscard]] fw::FwStatus setup_app(fw::App& app, const SetupServices& services);

// The facilities and handlers in their order of registration, with `setup` as the set-up hook.
[[nodiscard]] fw::Builder make_builder(std::function<fw::FwStatus(fw::App&)> setup);

// What run_app uses to reach the system; tests replace parts of it to reach the fatal paths.
struct RunServices {
  std::function<std::expected<void, int>(std::size_t stack_size, std::function<void()> body)> run_on_thread;
  std::function<void(config::EmbeddedAssetSet, std::promise<Result<fw::ApplicationContext>>)> context_thread;
  std::function<fw::FwResult<std::unique_ptr<fw::Runtime>>(fw::Builder, fw::ApplicationContext)> build;
  std::function<fw::FwStatus(fw::App&)> setup;
  // Shows a fatal start-up error to the user (a message box on Windows), as a failed set-up hook
  // is shown too.
  std::function<void(std::string_view text)> tell_user;
  // The folder of the log file that a fatal error is written to when the log has none yet.
  std::function<std::expected<std::filesystem::path, std::string>()> log_folder;
};

[[nodiscard]] RunServices system_run_services();

// Enters the event loop, which ends the process; a fatal start-up error ends it with status 101
// after one line on standard error, the same in the log file, and a notice to the user.
[[noreturn]] void run_app();
[[noreturn]] void run_app(RunServices services);

}  // namespace brivon::startup
