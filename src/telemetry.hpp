#pragma once
// Crash and usage reporting: the shared reporting state (`Telemetry`), the user's switch (one
// shared atomic flag), failure reports, the app-start counter and monitored operations (traces
// held by an `OperationGuard`), the before-send hook that drops events while reports are off
// and strips personal and local data while they are on, and the configuration the pages fetch
// to set up their own reporting.
//
// A monitored operation is made the same way everywhere:
//   auto guard = telemetry::open_operation(telemetry, "brightness write", "brightness.write");
//   ...
//   telemetry::finish_operation(std::move(guard), ok ? "success" : "error");
// and a failure goes through telemetry.report_failure(...), never with its error text.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crash_report.hpp"

namespace brivon::telemetry {

inline constexpr std::string_view LOG_TARGET = "brivon::telemetry";
inline constexpr std::string_view ENVIRONMENT = "production";
inline constexpr float TRACES_SAMPLE_RATE = 0.1F;

// The value of the tag "runtime" on the back end's transactions and failure events (a build
// setting; the pages use "frontend").
[[nodiscard]] std::string_view backend_runtime_tag();
// The DSN text fixed at build time, untrimmed; empty in a default build.
[[nodiscard]] std::string_view configured_dsn();
// "brivon@" and the program version.
[[nodiscard]] std::string release_text();

// Statuses of a finished operation, which become its "result" tag.
inline constexpr std::string_view STATUS_SUCCESS = "success";
inline constexpr std::string_view STATUS_ERROR = "error";
inline constexpr std::string_view STATUS_ABANDONED = "abandoned";

// Operation codes and fixed failure messages.
inline constexpr std::string_view OP_APP_STARTUP = "app.startup";
inline constexpr std::string_view OP_MONITOR_ENUMERATE = "monitor.enumerate";
inline constexpr std::string_view OP_BRIGHTNESS_WRITE = "brightness.write";
inline constexpr std::string_view OP_UPDATE_CHECK = "update.check";
inline constexpr std::string_view MONITOR_OPERATION_FAILED = "Monitor operation failed";
inline constexpr std::string_view UPDATE_CHECK_FAILED = "Update check failed unexpectedly";
inline constexpr std::string_view UPDATE_CHECK_INVALID = "Update check returned an invalid response";

// The user's switch, owned jointly by `Telemetry`, the before-send hook and every live guard.
using EnabledFlag = std::shared_ptr<std::atomic<bool>>;

struct FailureReport {
  std::string message;
  std::string operation;
  std::optional<std::string> backend;  // "ddc" or "wmi" for a brightness write
};

// An owned, started trace. Destroying it without finish() discards it unsent.
class OperationSpan {
 public:
  virtual ~OperationSpan() = default;
  // Tags the trace with "runtime" and "result" = status and ends it (sent when sampled).
  // Called at most once, by whoever then drops the span.
  virtual void finish(std::string_view status) = 0;
};

class TelemetrySink {
 public:
  virtual ~TelemetrySink() = default;
  virtual void capture_failure(FailureReport report) = 0;
  virtual void record_app_start() = 0;
  [[nodiscard]] virtual std::unique_ptr<OperationSpan> start_operation(std::string_view name,
                                                                        std::string_view operation) = 0;
};

// Forwards to the crash-report client.
class CrashReportSink final : public TelemetrySink {
 public:
  void capture_failure(FailureReport report) override;
  void record_app_start() override;
  [[nodiscard]] std::unique_ptr<OperationSpan> start_operation(std::string_view name,
                                                                std::string_view operation) override;
};

// The value on the stack of one monitored operation. Dropped still holding its span, it ends
// the trace as "abandoned" (or discards it while reports are off).
class OperationGuard {
 public:
  OperationGuard(EnabledFlag enabled, std::unique_ptr<OperationSpan> span)
      : enabled_(std::move(enabled)), span_(std::move(span)) {}
  OperationGuard(OperationGuard&&) noexcept = default;
  OperationGuard& operator=(OperationGuard&& other) noexcept;
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  ~OperationGuard();

  [[nodiscard]] bool has_span() const { return span_ != nullptr; }

 private:
  friend void finish_operation(OperationGuard guard, std::string_view status);
  friend void abandon_operation(OperationGuard& guard);
  EnabledFlag enabled_;
  std::unique_ptr<OperationSpan> span_;
};

// Ends the operation with "success" or "error": the span is finished while reports are on and
// discarded while they are off.
void finish_operation(OperationGuard guard, std::string_view status);
// What dropping an unfinished guard does: finish "abandoned" while on, discard while off.
void abandon_operation(OperationGuard& guard);

// The reporting state, made once by init_telemetry and shared through the framework.
struct Telemetry {
  std::string release;
  std::optional<std::string> dsn;  // trimmed, present only when it parsed
  EnabledFlag enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TelemetrySink> sink = std::make_shared<CrashReportSink>();
  // Present exactly when `dsn` is; keeps the crash-report client running.
  std::optional<platform::crash_report::ClientGuard> client;

  // Reports on and a usable DSN; read afresh at each use.
  [[nodiscard]] bool transport_on() const;
  [[nodiscard]] bool is_enabled() const;
  // Written only after the user's choice was saved.
  void set_enabled(bool value) const;
  // Sends a failure report when transport_on() holds, else does nothing.
  void report_failure(std::string_view operation, std::optional<std::string_view> backend,
                      std::string_view message) const;
};

// Starts a monitored operation: a trace when transport_on() holds, and the guard over it.
[[nodiscard]] OperationGuard open_operation(const Telemetry& telemetry, std::string_view name,
                                            std::string_view operation);

// Reads the build-time DSN; never fails.
[[nodiscard]] Telemetry init_telemetry(bool enabled, std::string installation_id);

// What init_telemetry does, with the DSN text and the client's options given (tests point the
// client at a receiver of their own and inject its clocks and random source). `client_options`
// supplies everything but the DSN, release, environment, rates, hook and session gate.
[[nodiscard]] Telemetry init_telemetry_with(bool enabled, std::string installation_id, std::string_view dsn_text,
                                            platform::crash_report::ClientOptions client_options);

// The before-send hook: nothing while `enabled` is clear, else the event stripped of personal
// and local data.
[[nodiscard]] std::optional<platform::crash_report::Event> before_send(platform::crash_report::Event event,
                                                                       const std::atomic<bool>& enabled);
// Keeps only the tags "result", "operation", "runtime" and "backend".
void filter_report_tags(std::map<std::string, std::string>& tags);

// The app-start counter "brivon.app.start" = 1 with its text attributes.
void record_app_start();

struct TelemetryConfig {
  std::optional<std::string> dsn;
  bool enabled = false;
  std::string release;
  float traces_sample_rate = TRACES_SAMPLE_RATE;
};

[[nodiscard]] TelemetryConfig telemetry_config(const Telemetry& telemetry);
// {"dsn":...,"enabled":...,"release":"...","tracesSampleRate":0.1}
[[nodiscard]] std::string serialize_telemetry_config(TelemetryConfig config);

}  // namespace brivon::telemetry
