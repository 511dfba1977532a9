/*
 * Tests the telemetry layer from the configuration handed to the pages down to exact envelope
 * bytes. Initialisation trims the DSN. An empty DSN leaves telemetry without a client and logs
 * nothing, while an unparsable one warns. before_send strips personal and local data from events,
 * or drops them while reports are off. OperationGuard and Telemetry decide by the shared enabled
 * switch, read at the moment of sending, whether spans and failures go out. The wire tests install
 * FakeSources before init so that time, ids and sampling chance are fixed, then compare what a
 * loopback receiver gets.
 */
#include "src/telemetry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/system_info.hpp"
#include "tests/common/test_support.hpp"
#include "tests/crash_report/receiver/envelope_parts.hpp"
#include "tests/crash_report/receiver/receiver.hpp"
#include "tests/crash_report/receiver/sources.hpp"

namespace brivon::telemetry {
namespace {

namespace crash = platform::crash_report;
using brivon::testing::FakeSources;
using brivon::testing::item_text;
using brivon::testing::split_envelope;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The SDK object expected at the end of every event payload and envelope header.
const std::string SDK = "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}";

TEST(TelemetryConfigTest, SerializesInKeyOrderWithTheShortestRate) {
  // Keys come out in alphabetical order, and the sample rate is written in its shortest form, 0.1.
  // A missing DSN is written as null rather than omitted.
  EXPECT_EQ(serialize_telemetry_config({.dsn = std::nullopt, .enabled = true, .release = "brivon@0.2.1"}),
            R"({"dsn":null,"enabled":true,"release":"brivon@0.2.1","tracesSampleRate":0.1})");
  EXPECT_EQ(serialize_telemetry_config({.dsn = "https://k@o1.example/5", .enabled = false, .release = "brivon@0.2.1"}),
            R"({"dsn":"https://k@o1.example/5","enabled":false,"release":"brivon@0.2.1","tracesSampleRate":0.1})");
}

TEST(TelemetryInitTest, EmptyDsnMeansNoClientAndNoRecord) {
  log::LogCapture capture;
  // Covers both a truly empty DSN and one that trims to empty.
  for (const std::string_view dsn : {"", " \t\n "}) {
    Telemetry telemetry = init_telemetry_with(true, "install-1", dsn, {});
    EXPECT_FALSE(telemetry.dsn.has_value());
    EXPECT_FALSE(telemetry.client.has_value());
    EXPECT_FALSE(telemetry.transport_on());
    // The release is set even without a DSN, so the pages still see it.
    EXPECT_EQ(telemetry.release, "brivon@0.2.1");
    // The switch still shows in the pages' configuration.
    EXPECT_EQ(serialize_telemetry_config(telemetry_config(telemetry)),
              R"({"dsn":null,"enabled":true,"release":"brivon@0.2.1","tracesSampleRate":0.1})");
    // The switch works without a client too, so the page toggle stays consistent.
    telemetry.set_enabled(false);
    EXPECT_FALSE(telemetry_config(telemetry).enabled);
  }
  // Unlike an invalid DSN, an empty one is silent.
  EXPECT_TRUE(capture.records().empty());
  // A default build carries no DSN.
  EXPECT_EQ(configured_dsn(), "");
  // init_telemetry takes its DSN from configured_dsn(), so the default build starts without one.
  EXPECT_FALSE(init_telemetry(true, "install-1").dsn.has_value());
}

TEST(TelemetryInitTest, UnparsableDsnWarnsAndDisablesTransport) {
  log::LogCapture capture;
  // The surrounding spaces are trimmed before parsing, so the warning names the bare scheme.
  Telemetry telemetry = init_telemetry_with(true, "install-1", "  ftp://key@host/1 ", {});
  EXPECT_FALSE(telemetry.dsn.has_value());
  EXPECT_FALSE(telemetry.client.has_value());
  EXPECT_FALSE(telemetry.transport_on());
  EXPECT_THAT(brivon::testing::log_lines(capture),
              ElementsAre("WARN brivon::telemetry: Brivon Sentry DSN is invalid; telemetry transport disabled: "
                          "unsupported DSN scheme \"ftp\""));
}

// Fills every field of an event, the personal ones included, so the scrubbing and wire tests can
// show which fields survive.
crash::Event event_with_everything() {
  crash::Event event;
  event.event_id = "00000000000000000000000000000009";
  event.timestamp = FakeSources::START;
  event.level = crash::Level::Fatal;
  event.message = "called `Option::unwrap()` on a `None` value";
  event.release = "brivon@0.2.1";
  event.environment = "production";
  event.server_name = "DESKTOP-OWNER";
  event.user = crash::User{.id = "install-1", .email = "me@example.com", .username = "owner",
                           .ip_address = "10.0.0.7", .other = {{"segment", "\"pro\""}}};
  event.request = R"({"url":"https://example.com/"})";
  event.breadcrumbs = {R"({"message":"clicked"})"};
  event.extra = {{"path", R"("C:\\Users\\owner")"}};
  event.contexts = {{"os", R"({"name":"Windows"})"}};
  // user.name is a tag that must disappear, and the given runtime value must be replaced by
  // backend_runtime_tag().
  event.tags = {{"result", "error"}, {"runtime", "frontend"}, {"user.name", "owner"}, {"backend", "ddc"}};
  event.template_info = crash::TemplateInfo{.filename = "page.html", .abs_path = "C:\\app\\page.html", .lineno = 3,
                                            .context_line = "<p>"};
  const crash::Frame frame{.function = "brivon::set_brightness", .filename = "src/commands.cpp",
                           .abs_path = "C:\\Users\\owner\\src\\commands.cpp", .module = "brivon", .package = "brivon.exe",
                           .instruction_addr = "0x1234", .lineno = 42, .vars = {{"value", "70"}}};
  event.stacktrace = crash::Stacktrace{{frame}};
  event.exceptions = {crash::ExceptionValue{.type = "std::runtime_error", .value = "boom", .module = {}, .thread_id = 7,
                                            .mechanism = crash::Mechanism{.type = "terminate", .handled = false,
                                                                          .synthetic = {}},
                                            .stacktrace = crash::Stacktrace{{frame}},
                                            .raw_stacktrace = crash::Stacktrace{{frame}}}};
  event.threads = {crash::ThreadInfo{.id = 7, .name = "brivon-update-check", .crashed = true, .current = true,
                                     .stacktrace = crash::Stacktrace{{frame}},
                                     .raw_stacktrace = crash::Stacktrace{{frame}}}};
  event.fingerprint = {"{{ default }}"};
  return event;
}

TEST(BeforeSendTest, DropsEverythingWhileReportsAreOff) {
  const std::atomic<bool> off{false};
  // With the switch off, before_send returns nothing, whatever the event holds.
  EXPECT_FALSE(before_send(event_with_everything(), off).has_value());
}

TEST(BeforeSendTest, KeepsOnlyWhatIsNeitherPersonalNorLocal) {
  const std::atomic<bool> on{true};
  auto scrubbed = before_send(event_with_everything(), on);
  ASSERT_TRUE(scrubbed.has_value());
  // Only the installation id remains of the user.
  EXPECT_EQ(scrubbed->user, (crash::User{.id = "install-1", .email = {}, .username = {}, .ip_address = {}, .other = {}}));
  EXPECT_FALSE(scrubbed->request.has_value());
  EXPECT_EQ(scrubbed->server_name, "");
  EXPECT_TRUE(scrubbed->breadcrumbs.empty());
  EXPECT_TRUE(scrubbed->extra.empty());
  EXPECT_TRUE(scrubbed->contexts.empty());
  // The user.name tag is removed, other tags are kept, and runtime is overwritten with this
  // backend's value.
  EXPECT_EQ(scrubbed->tags, (std::map<std::string, std::string>{
                                {"backend", "ddc"}, {"result", "error"}, {"runtime", std::string(backend_runtime_tag())}}));
  // A template keeps its file name and loses its absolute path.
  EXPECT_EQ(scrubbed->template_info->abs_path, "");
  EXPECT_EQ(scrubbed->template_info->filename, "page.html");
  // Every frame, in the event's stack and in each exception's and thread's stacks, loses abs_path
  // and vars and keeps the rest.
  const crash::Frame kept{.function = "brivon::set_brightness", .filename = "src/commands.cpp", .abs_path = {},
                          .module = "brivon", .package = "brivon.exe", .instruction_addr = "0x1234", .lineno = 42,
                          .vars = {}};
  const crash::Stacktrace stack{{kept}};
  EXPECT_EQ(scrubbed->stacktrace, stack);
  EXPECT_EQ(scrubbed->exceptions[0].stacktrace, stack);
  EXPECT_EQ(scrubbed->exceptions[0].raw_stacktrace, stack);
  EXPECT_EQ(scrubbed->exceptions[0].value, "boom");
  EXPECT_EQ(scrubbed->threads[0].stacktrace, stack);
  EXPECT_EQ(scrubbed->threads[0].raw_stacktrace, stack);
  // The thread name is cleared while id 7 stays, so threads can still be matched to exceptions.
  EXPECT_EQ(scrubbed->threads[0].name, "");
  EXPECT_EQ(scrubbed->threads[0].id, 7U);
  EXPECT_EQ(scrubbed->message, "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(scrubbed->fingerprint, std::vector<std::string>{"{{ default }}"});
  EXPECT_EQ(scrubbed->level, crash::Level::Fatal);

  // A missing "runtime" tag is added.
  crash::Event bare;
  // An empty event gains only the runtime tag.
  auto tagged = before_send(std::move(bare), on);
  EXPECT_EQ(tagged->tags, (std::map<std::string, std::string>{{"runtime", std::string(backend_runtime_tag())}}));
}

// Records what the operation guard does with its span.
class RecordingSpan final : public OperationSpan {
 public:
  explicit RecordingSpan(std::vector<std::string>& log) : log_(log) {}
  ~RecordingSpan() override { log_.push_back("dropped"); }
  void finish(std::string_view status) override { log_.push_back("finish " + std::string(status)); }

 private:
  std::vector<std::string>& log_;
};

TEST(OperationGuardTest, FinishesOrDiscardsByTheSwitchAtTheEnd) {
  struct Case {
    std::string_view name;
    bool on_at_end;
    bool finish;  // else dropped unfinished
    std::vector<std::string> log;
  };
  // A span is finished only if the switch is on when the guard ends. A guard dropped without
  // finish_operation finishes as "abandoned". With the switch off, the span is destroyed
  // unfinished. Destruction always comes last.
  const std::vector<Case> cases = {
      {"finished while on", true, true, {"finish error", "dropped"}},
      {"finished after switching off", false, true, {"dropped"}},
      {"dropped while on", true, false, {"finish abandoned", "dropped"}},
      {"dropped after switching off", false, false, {"dropped"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto enabled = std::make_shared<std::atomic<bool>>(true);
    {
      OperationGuard guard(enabled, std::make_unique<RecordingSpan>(log));
      // The switch changes after the guard exists, so the decision is made at the end of the
      // operation, not at its start.
      enabled->store(c.on_at_end);
      if (c.finish) finish_operation(std::move(guard), STATUS_ERROR);
    }
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// Records each sink call. start_operation returns no span object, so only the name and operation
// of a started operation are kept.
class FakeSink final : public TelemetrySink {
 public:
  void capture_failure(FailureReport report) override { failures.push_back(std::move(report)); }
  void record_app_start() override { ++app_starts; }
  std::unique_ptr<OperationSpan> start_operation(std::string_view name, std::string_view operation) override {
    started.push_back(std::string(name) + "/" + std::string(operation));
    return nullptr;
  }
  std::vector<FailureReport> failures;
  std::vector<std::string> started;
  int app_starts = 0;
};

TEST(TelemetryTest, ReportsAndTracesOnlyWhileTransportIsOn) {
  auto sink = std::make_shared<FakeSink>();
  // Built by hand, without init, so only the sink and the switch decide what happens.
  Telemetry telemetry;
  telemetry.release = release_text();
  telemetry.sink = sink;
  telemetry.enabled->store(true);
  // No DSN: nothing even with reports on.
  telemetry.report_failure(OP_UPDATE_CHECK, std::nullopt, UPDATE_CHECK_FAILED);
  EXPECT_FALSE(open_operation(telemetry, "monitor refresh", OP_MONITOR_ENUMERATE).has_span());
  EXPECT_TRUE(sink->failures.empty());
  EXPECT_TRUE(sink->started.empty());

  // A DSN alone, with no client, is enough here for calls to reach the sink.
  telemetry.dsn = "https://k@o1.example/5";
  telemetry.report_failure(OP_BRIGHTNESS_WRITE, "wmi", MONITOR_OPERATION_FAILED);
  auto guard = open_operation(telemetry, "brightness write", OP_BRIGHTNESS_WRITE);
  // Switching off stops the later failure and operation, but the one already reported stays
  // recorded.
  telemetry.set_enabled(false);
  telemetry.report_failure(OP_UPDATE_CHECK, std::nullopt, UPDATE_CHECK_FAILED);
  EXPECT_FALSE(open_operation(telemetry, "monitor refresh", OP_MONITOR_ENUMERATE).has_span());
  ASSERT_EQ(sink->failures.size(), 1U);
  // The message comes from MONITOR_OPERATION_FAILED and the operation name from
  // OP_BRIGHTNESS_WRITE, as the sink gets them.
  EXPECT_EQ(sink->failures[0].message, "Monitor operation failed");
  EXPECT_EQ(sink->failures[0].operation, "brightness.write");
  EXPECT_EQ(sink->failures[0].backend, "wmi");
  // Started operations are recorded as "name/operation".
  EXPECT_THAT(sink->started, ElementsAre("brightness write/brightness.write"));
}

// The whole path, from Telemetry to a receiver on loopback, with injected time, ids and chance.
class TelemetryWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = brivon::testing::LoopbackReceiver::start();
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
  }

  Telemetry start(bool enabled) {
    crash::ClientOptions options;
    // Crash capture is off so the test process installs no crash handlers. The long shutdown
    // timeout keeps a slow loopback from cutting off the final session update.
    options.capture_crashes = false;
    options.shutdown_timeout = std::chrono::seconds(10);
    // The fake sources must be installed into the options before init, because init already draws
    // ids 1 and 2 from them.
    sources_.install(options);
    // ids: 1 the metrics' trace, 2 the session
    return init_telemetry_with(enabled, "install-1", " " + receiver_->dsn() + "\n", std::move(options));
  }

  // Dereferences the client, so it may only be called on telemetry started with a valid DSN. It
  // returns whether the queue was sent within ten seconds.
  static bool flush(const Telemetry& telemetry) { return telemetry.client->flush(std::chrono::seconds(10)); }

  [[nodiscard]] std::string runtime() const { return std::string(backend_runtime_tag()); }

  static std::string header(std::string_view event_id) {
    // sent_at comes from the fake clock, so it equals the event timestamps.
    return fmt::format("{{\"event_id\":\"{}\",\"sent_at\":\"2026-01-05T10:00:00.250Z\",{}}}\n", event_id, SDK);
  }

  // The session item. init is true for its first update, and errors counts failures reported so
  // far.
  static std::string session(bool init, int errors) {
    return fmt::format(
        "{{\"sid\":\"00000000000000000000000000000002\",\"did\":\"install-1\",\"init\":{},"
        "\"started\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:00.250Z\",\"status\":\"ok\","
        "\"errors\":{},\"attrs\":{{\"release\":\"brivon@0.2.1\",\"environment\":\"production\"}}}}",
        init, errors);
  }

  FakeSources sources_;
  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(TelemetryWireTest, StartsTheClientWithTheTrimmedDsnAndTheInstallationAsUser) {
  // The client is created and active even with reports off. Only sending depends on the switch.
  Telemetry telemetry = start(false);
  EXPECT_EQ(telemetry.dsn, receiver_->dsn());
  ASSERT_TRUE(telemetry.client.has_value());
  EXPECT_TRUE(telemetry.client->active());
  EXPECT_FALSE(telemetry.transport_on());
  // The installation id becomes the user of every report.
  EXPECT_EQ(crash::report_user()->id, "install-1");
  EXPECT_EQ(telemetry_config(telemetry).dsn, receiver_->dsn());
}

TEST_F(TelemetryWireTest, FailureReportIsOneEventWithFixedTagsAndTheSession) {
  Telemetry telemetry = start(true);
  // The event gets id 3, since init used 1 and 2.
  telemetry.report_failure(OP_BRIGHTNESS_WRITE, "ddc", MONITOR_OPERATION_FAILED);  // id 3
  ASSERT_TRUE(flush(telemetry));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const std::string event =
      "{\"event_id\":\"00000000000000000000000000000003\",\"timestamp\":\"2026-01-05T10:00:00.250Z\","
      "\"platform\":\"native\",\"level\":\"error\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
      "\"message\":{\"formatted\":\"Monitor operation failed\"},\"user\":{\"id\":\"install-1\"},"
      "\"tags\":{\"backend\":\"ddc\",\"operation\":\"brightness.write\",\"result\":\"error\",\"runtime\":\"" +
      runtime() + "\"}," + SDK + "}";
  EXPECT_EQ(receiver_->requests()[0].body, header("00000000000000000000000000000003") + item_text("event", event) +
                                               item_text("session", session(true, 1)));
  EXPECT_EQ(receiver_->requests()[0].path, "/api/42/envelope/");
}

TEST_F(TelemetryWireTest, TracesAreSentWhenSampledWithRuntimeAndResult) {
  Telemetry telemetry = start(true);
  // With a sample rate of 0.1, a chance of 0.5 is not sampled. The operation still uses ids 3 and
  // 4 but sends nothing.
  sources_.set_random(0.5);
  finish_operation(open_operation(telemetry, "monitor refresh", OP_MONITOR_ENUMERATE), STATUS_SUCCESS);  // ids 3, 4
  // A chance of 0.05 is sampled. The trace takes id 5 and the transaction event id 7, which is why
  // both appear below.
  sources_.set_random(0.05);
  finish_operation(open_operation(telemetry, "application startup", OP_APP_STARTUP), STATUS_SUCCESS);  // 5, 6, 7
  ASSERT_TRUE(flush(telemetry));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const std::string payload =
      "{\"type\":\"transaction\",\"event_id\":\"00000000000000000000000000000007\","
      "\"transaction\":\"application startup\",\"transaction_info\":{\"source\":\"custom\"},"
      "\"start_timestamp\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:00.250Z\","
      "\"platform\":\"native\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
      "\"user\":{\"id\":\"install-1\"},\"tags\":{\"result\":\"success\",\"runtime\":\"" +
      runtime() +
      "\"},\"contexts\":{\"trace\":{\"trace_id\":\"00000000000000000000000000000005\","
      "\"span_id\":\"0000000000000000\",\"op\":\"app.startup\",\"status\":\"ok\",\"origin\":\"manual\"}},"
      "\"spans\":[]," +
      SDK + "}";
  // The envelope header carries the trace context with the rate and the drawn chance, so the
  // service can see how the transaction was sampled.
  EXPECT_EQ(receiver_->requests()[0].body,
            "{\"event_id\":\"00000000000000000000000000000007\",\"sent_at\":\"2026-01-05T10:00:00.250Z\"," + SDK +
                ",\"trace\":{\"trace_id\":\"00000000000000000000000000000005\",\"public_key\":\"abc123\","
                "\"release\":\"brivon@0.2.1\",\"environment\":\"production\",\"transaction\":\"application startup\","
                "\"sample_rate\":\"0.1\",\"sample_rand\":\"0.05\",\"sampled\":\"true\"}}\n" +
                item_text("transaction", payload));
  // A failed or abandoned operation is an internal error to the service.
  finish_operation(open_operation(telemetry, "brightness write", OP_BRIGHTNESS_WRITE), STATUS_ERROR);
  { auto abandoned = open_operation(telemetry, "brightness write", OP_BRIGHTNESS_WRITE); }
  ASSERT_TRUE(flush(telemetry));
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 3U);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_THAT(requests[i].body, ::testing::HasSubstr("\"op\":\"brightness.write\",\"status\":\"internal_error\","));
  }
}

TEST_F(TelemetryWireTest, AppStartCounterCarriesItsThreeAttributes) {
  Telemetry telemetry = start(true);
  // The app-start counter goes through the sink and becomes one trace_metric item tied to trace id
  // 1, which init reserved for metrics.
  telemetry.sink->record_app_start();
  ASSERT_TRUE(flush(telemetry));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const auto parts = split_envelope(receiver_->requests()[0].body);
  ASSERT_TRUE(parts.well_formed);
  ASSERT_EQ(parts.items.size(), 1U);
  // The item header's length must equal the payload's byte count.
  EXPECT_EQ(parts.items[0].header,
            fmt::format("{{\"type\":\"trace_metric\",\"item_count\":1,\"content_type\":\"application/"
                        "vnd.sentry.items.trace-metric+json\",\"length\":{}}}",
                        parts.items[0].payload.size()));
  // The OS description is quoted through rapidjson, so the expectation holds whatever quotes or
  // backslashes the system's text contains.
  rapidjson::StringBuffer quoted;
  rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
  const std::string os = platform::system_info::os_description();
  writer.String(os.c_str());
  // The counter's value is 1. The attributes give app, OS and architecture, followed by release,
  // environment and SDK. The architecture is fixed as x86_64, so this expectation assumes such a
  // build.
  EXPECT_EQ(parts.items[0].payload,
            "{\"items\":[{\"timestamp\":1767607200.25,\"type\":\"counter\",\"name\":\"brivon.app.start\",\"value\":1,"
            "\"trace_id\":\"00000000000000000000000000000001\",\"attributes\":{"
            "\"app.version\":{\"value\":\"0.2.1\",\"type\":\"string\"},"
            "\"os.version\":{\"value\":" +
                std::string(quoted.GetString()) +
                ",\"type\":\"string\"},"
                "\"device.arch\":{\"value\":\"x86_64\",\"type\":\"string\"},"
                "\"sentry.release\":{\"value\":\"brivon@0.2.1\",\"type\":\"string\"},"
                "\"sentry.environment\":{\"value\":\"production\",\"type\":\"string\"},"
                "\"sentry.sdk.name\":{\"value\":\"brivon.native\",\"type\":\"string\"},"
                "\"sentry.sdk.version\":{\"value\":\"0.1.0\",\"type\":\"string\"}}}]}");
}

TEST_F(TelemetryWireTest, EventsLeaveScrubbed) {
  Telemetry telemetry = start(true);
  // Events captured directly also pass through before_send before they leave.
  crash::capture_event(event_with_everything());
  ASSERT_TRUE(flush(telemetry));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const auto parts = split_envelope(receiver_->requests()[0].body);
  ASSERT_EQ(parts.items.size(), 2U);
  const std::string frame =
      "{\"function\":\"brivon::set_brightness\",\"filename\":\"src/commands.cpp\",\"lineno\":42,"
      "\"module\":\"brivon\",\"package\":\"brivon.exe\",\"instruction_addr\":\"0x1234\"}";
  const std::string stack = "{\"frames\":[" + frame + "]}";
  // The payload has only what scrubbing kept: no server name, request, breadcrumbs, extra,
  // contexts, thread name, template path or frame paths and vars, and only the id of the user.
  EXPECT_EQ(parts.items[0].payload,
            "{\"event_id\":\"00000000000000000000000000000009\",\"timestamp\":\"2026-01-05T10:00:00.250Z\","
            "\"platform\":\"native\",\"level\":\"fatal\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
            "\"message\":{\"formatted\":\"called `Option::unwrap()` on a `None` value\"},\"user\":{\"id\":\"install-1\"},"
            "\"tags\":{\"backend\":\"ddc\",\"result\":\"error\",\"runtime\":\"" +
                runtime() +
                "\"},\"template\":{\"filename\":\"page.html\",\"lineno\":3,\"context_line\":\"<p>\"},"
                "\"stacktrace\":" +
                stack +
                ",\"exception\":{\"values\":[{\"type\":\"std::runtime_error\",\"value\":\"boom\",\"thread_id\":7,"
                "\"mechanism\":{\"type\":\"terminate\",\"handled\":false},\"stacktrace\":" +
                stack + ",\"raw_stacktrace\":" + stack +
                "}]},\"threads\":{\"values\":[{\"id\":7,\"crashed\":true,\"current\":true,\"stacktrace\":" + stack +
                ",\"raw_stacktrace\":" + stack + "}]},\"fingerprint\":[\"{{ default }}\"]," + SDK + "}");
  // The second item is the session update, which this fatal, unhandled event marks as crashed.
  EXPECT_THAT(parts.items[1].payload, HasSubstr("\"status\":\"crashed\""));
}

TEST_F(TelemetryWireTest, ReportsOffFromStartToShutdownSendNothing) {
  {
    Telemetry telemetry = start(false);
    ASSERT_TRUE(telemetry.client.has_value());
    // With reports off from the start, a failure report, a sampled failing operation and a
    // captured event must all stay local.
    telemetry.report_failure(OP_MONITOR_ENUMERATE, std::nullopt, MONITOR_OPERATION_FAILED);
    sources_.set_random(0.0);
    finish_operation(open_operation(telemetry, "monitor enumeration", OP_MONITOR_ENUMERATE), STATUS_ERROR);
    crash::capture_event(event_with_everything());  // as a panic would be: the hook drops it
    // Flushing still succeeds when there is nothing to send.
    EXPECT_TRUE(flush(telemetry));
  }  // the closing session update stays home too
  EXPECT_TRUE(receiver_->requests().empty());
}

TEST_F(TelemetryWireTest, SwitchingOffDiscardsRunningTracesAndOnWorksAtOnce) {
  Telemetry telemetry = start(true);
  // A chance of 0.0 is always sampled, so only the switch can stop this trace.
  sources_.set_random(0.0);
  auto guard = open_operation(telemetry, "brightness write", OP_BRIGHTNESS_WRITE);
  ASSERT_TRUE(guard.has_span());
  telemetry.set_enabled(false);
  // The span was opened while on but finishes after switching off, so it is discarded rather than
  // sent.
  finish_operation(std::move(guard), STATUS_SUCCESS);
  ASSERT_TRUE(flush(telemetry));
  EXPECT_TRUE(receiver_->requests().empty());

  // Switching back on applies to the very next report, with no restart of the client.
  telemetry.set_enabled(true);
  telemetry.report_failure(OP_UPDATE_CHECK, std::nullopt, UPDATE_CHECK_INVALID);
  ASSERT_TRUE(flush(telemetry));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  EXPECT_THAT(receiver_->requests()[0].body, HasSubstr("Update check returned an invalid response"));
}

}  // namespace
}  // namespace brivon::telemetry
