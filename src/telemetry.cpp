/*
 * Implements the reporting state around one shared atomic flag. The Telemetry, every guard, the
 * before-send hook and the session gate all read that flag, so set_enabled takes effect everywhere
 * without restarting the client. Failure reports and traces reach the sink only while
 * transport_on() holds. A guard's span is finished with a status if the flag is still set when the
 * guard ends, and is destroyed unsent otherwise. before_send drops events while the flag is clear;
 * otherwise it strips user, request, host, breadcrumb, context, path and variable data, and keeps
 * only four tags. The pages receive the DSN, the flag, the release and the trace rate as JSON.
 */
#include "src/telemetry.hpp"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "platform/system_info.hpp"
#include "src/support/json_writer.hpp"
#include "src/support/log.hpp"
#include "src/support/text.hpp"

#ifndef BRIVON_TELEMETRY_DSN
// With an empty DSN, init_telemetry_with returns before parsing or starting a client. That leaves
// dsn empty, so transport_on() stays false.
#define BRIVON_TELEMETRY_DSN ""
#endif
#ifndef BRIVON_BACKEND_RUNTIME_TAG
#define BRIVON_BACKEND_RUNTIME_TAG "native"
#endif

namespace brivon::telemetry {

namespace crash = platform::crash_report;

std::string_view backend_runtime_tag() {
  return BRIVON_BACKEND_RUNTIME_TAG;
}

std::string_view configured_dsn() {
  return BRIVON_TELEMETRY_DSN;
}

std::string release_text() {
  return std::string("brivon@") + BRIVON_APP_VERSION;
}

namespace {

// The shortest decimal text that reads back as the same 32-bit float, so 0.1F is "0.1" and
// not the 0.10000000149011612 of its widened double.
std::string shortest_float_text(float value) {
  // 32 bytes is far more than the shortest form of any float needs. If to_chars fails anyway, the
  // text falls back to "0".
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return "0";
  return {buffer.data(), end};
}

// Goes through decimal text, so the double equals the decimal the float prints as: 0.1F becomes
// the double 0.1.
double float_as_decimal_double(float value) {
  const std::string text = shortest_float_text(value);
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

class ClientSpan final : public OperationSpan {
 public:
  explicit ClientSpan(crash::Transaction transaction) : transaction_(std::move(transaction)) {}
  void finish(std::string_view status) override {
    transaction_.set_tag("runtime", std::string(backend_runtime_tag()));
    transaction_.set_tag("result", std::string(status));
    // The service reads a trace's outcome from its status; an operation that failed or was
    // abandoned half-way is an internal error there.
    transaction_.set_status(status == STATUS_SUCCESS ? "ok" : "internal_error");
    transaction_.finish();
  }

 private:
  crash::Transaction transaction_;
};

// Only each frame's absolute path and local variables are emptied; the other frame fields are left
// as they are. A stack that is not present is skipped.
void clear_frames(std::optional<crash::Stacktrace>& stack) {
  if (!stack) return;
  for (auto& frame : stack->frames) {
    frame.abs_path.clear();
    frame.vars.clear();
  }
}

}  // namespace

// Its tags are exactly the four that filter_report_tags keeps, so before_send leaves them as they
// are. The result is always "error", and backend is added only when given.
void CrashReportSink::capture_failure(FailureReport report) {
  crash::Event event = crash::new_event();
  event.message = std::move(report.message);
  event.tags["runtime"] = std::string(backend_runtime_tag());
  event.tags["operation"] = std::move(report.operation);
  event.tags["result"] = std::string(STATUS_ERROR);
  if (report.backend) event.tags["backend"] = std::move(*report.backend);
  crash::capture_event(std::move(event));
}

void CrashReportSink::record_app_start() {
  telemetry::record_app_start();
}

std::unique_ptr<OperationSpan> CrashReportSink::start_operation(std::string_view name, std::string_view operation) {
  return std::make_unique<ClientSpan>(crash::start_transaction(std::string(name), std::string(operation)));
}

void record_app_start() {
  crash::capture_counter("brivon.app.start", 1,
                         {{"app.version", BRIVON_APP_VERSION},
                          {"os.version", platform::system_info::os_description()},
                          {"device.arch", "x86_64"}});
}

// First ends the span this guard already holds ("abandoned" while reports are on), then takes the
// other guard's flag and span. The moved-from guard is left with a null span, so its destructor
// does nothing.
OperationGuard& OperationGuard::operator=(OperationGuard&& other) noexcept {
  if (this != &other) {
    abandon_operation(*this);
    enabled_ = std::move(other.enabled_);
    span_ = std::move(other.span_);
  }
  return *this;
}

// A guard that was already passed through finish_operation holds no span, so this call then does
// nothing.
OperationGuard::~OperationGuard() {
  abandon_operation(*this);
}

// The guard is taken by value, so the caller must move it in. The span is moved out first, so the
// parameter's destructor finds nothing to abandon. While the flag is clear, the span is destroyed
// here and the trace is discarded unsent.
void finish_operation(OperationGuard guard, std::string_view status) {
  std::unique_ptr<OperationSpan> span = std::move(guard.span_);
  if (span && guard.enabled_ && guard.enabled_->load(std::memory_order_relaxed)) span->finish(status);
}

// The destructor and move assignment call this. Moving span_ out first makes a second call do
// nothing.
void abandon_operation(OperationGuard& guard) {
  std::unique_ptr<OperationSpan> span = std::move(guard.span_);
  if (span && guard.enabled_ && guard.enabled_->load(std::memory_order_relaxed)) span->finish(STATUS_ABANDONED);
}

// Both parts are read on every call, so switching reports off stops later reports and traces at
// once, even with a client running.
bool Telemetry::transport_on() const {
  return is_enabled() && dsn.has_value();
}

bool Telemetry::is_enabled() const {
  // A null flag counts as off.
  return enabled && enabled->load(std::memory_order_relaxed);
}

void Telemetry::set_enabled(bool value) const {
  if (enabled) enabled->store(value, std::memory_order_relaxed);
}

void Telemetry::report_failure(std::string_view operation, std::optional<std::string_view> backend,
                               std::string_view message) const {
  // Only the operation, the optional backend and the message are forwarded. A missing sink makes
  // this do nothing.
  if (!transport_on() || !sink) return;
  FailureReport report{.message = std::string(message), .operation = std::string(operation), .backend = {}};
  if (backend) report.backend = std::string(*backend);
  sink->capture_failure(std::move(report));
}

OperationGuard open_operation(const Telemetry& telemetry, std::string_view name, std::string_view operation) {
  std::unique_ptr<OperationSpan> span;
  // When no span was started, the guard still carries the flag, and finishing or dropping it does
  // nothing.
  if (telemetry.transport_on() && telemetry.sink) span = telemetry.sink->start_operation(name, operation);
  return OperationGuard(telemetry.enabled, std::move(span));
}

Telemetry init_telemetry(bool enabled, std::string installation_id) {
  return init_telemetry_with(enabled, std::move(installation_id), configured_dsn(), {});
}

Telemetry init_telemetry_with(bool enabled, std::string installation_id, std::string_view dsn_text,
                              crash::ClientOptions client_options) {
  Telemetry telemetry;
  telemetry.release = release_text();
  // This fresh flag is shared below with the hook and the session gate, and later with every
  // guard. set_enabled writes through it.
  telemetry.enabled = std::make_shared<std::atomic<bool>>(enabled);
  telemetry.sink = std::make_shared<CrashReportSink>();

  const std::string trimmed = support::trim_white_space(dsn_text);
  // Without DSN text, the state has a flag and a sink but no dsn and no client.
  if (trimmed.empty()) return telemetry;
  auto parsed = crash::parse_dsn(trimmed);
  if (!parsed) {
    log::warn(LOG_TARGET, "Brivon Sentry DSN is invalid; telemetry transport disabled: {}", parsed.error());
    return telemetry;
  }

  // Only the installation id is set on the user. before_send empties the other user fields again
  // on every event.
  crash::set_report_user(crash::User{.id = std::move(installation_id), .email = {}, .username = {},
                                     .ip_address = {}, .other = {}});

  client_options.dsn = std::move(*parsed);
  client_options.release = telemetry.release;
  client_options.environment = std::string(ENVIRONMENT);
  client_options.sample_rate = 1.0;
  // TRACES_SAMPLE_RATE, 0.1F, becomes exactly 0.1 here, the same number the pages get from
  // serialize_telemetry_config.
  client_options.traces_sample_rate = float_as_decimal_double(TRACES_SAMPLE_RATE);
  client_options.max_breadcrumbs = 0;
  client_options.send_default_pii = false;
  client_options.auto_session_tracking = true;
  // Each lambda holds its own shared pointer, so the flag stays alive for as long as the client
  // keeps the hook, whatever happens to this Telemetry.
  EnabledFlag hook_flag = telemetry.enabled;
  client_options.before_send = [hook_flag](crash::Event event) { return before_send(std::move(event), *hook_flag); };
  // A session update carries the installation identity, so none leaves while the user has
  // reports switched off, the closing one included.
  EnabledFlag session_flag = telemetry.enabled;
  client_options.session_updates_allowed = [session_flag] { return session_flag->load(std::memory_order_relaxed); };

  telemetry.client = crash::start_client(std::move(client_options));
  // dsn is set only once the client has started, which keeps dsn and client present together.
  telemetry.dsn = trimmed;
  return telemetry;
}

void filter_report_tags(std::map<std::string, std::string>& tags) {
  // Any tag outside these four is erased, including those the client adds by itself.
  std::erase_if(tags, [](const auto& tag) {
    const std::string& key = tag.first;
    return key != "result" && key != "operation" && key != "runtime" && key != "backend";
  });
}

std::optional<crash::Event> before_send(crash::Event event, const std::atomic<bool>& enabled) {
  // Read each time the hook runs, so events stop from the moment the flag is cleared.
  if (!enabled.load(std::memory_order_relaxed)) return std::nullopt;
  // The user id, which holds the installation id, is kept. Every other user field is emptied.
  if (event.user) {
    event.user->email.clear();
    event.user->username.clear();
    event.user->ip_address.clear();
    event.user->other.clear();
  }
  event.request.reset();
  event.server_name.clear();
  event.breadcrumbs.clear();
  event.extra.clear();
  event.contexts.clear();
  filter_report_tags(event.tags);
  // Set again after filtering, so every event carries the back end's runtime tag, even one
  // captured without it.
  event.tags["runtime"] = std::string(backend_runtime_tag());
  if (event.template_info) event.template_info->abs_path.clear();
  clear_frames(event.stacktrace);
  // Exceptions and threads carry both a stack trace and a raw one; the paths and variables are
  // cleared in both.
  for (auto& exception : event.exceptions) {
    clear_frames(exception.stacktrace);
    clear_frames(exception.raw_stacktrace);
  }
  for (auto& thread : event.threads) {
    clear_frames(thread.stacktrace);
    clear_frames(thread.raw_stacktrace);
    thread.name.clear();
  }
  return event;
}

TelemetryConfig telemetry_config(const Telemetry& telemetry) {
  // enabled is read at this moment, so a later switch needs a fresh call.
  return TelemetryConfig{.dsn = telemetry.dsn, .enabled = telemetry.is_enabled(), .release = telemetry.release,
                         .traces_sample_rate = TRACES_SAMPLE_RATE};
}

std::string serialize_telemetry_config(TelemetryConfig config) {
  support::JsonWriter writer;
  writer.begin_object().key("dsn");
  if (config.dsn) {
    writer.string(*config.dsn);
  } else {
    writer.null();
  }
  writer.key("enabled").boolean(config.enabled);
  writer.key("release").string(config.release);
  // Written raw, so the number appears in its shortest float form, 0.1, rather than the longer
  // expansion of the widened double.
  writer.key("tracesSampleRate").raw(shortest_float_text(config.traces_sample_rate));
  writer.end_object();
  return writer.take();
}

}  // namespace brivon::telemetry
