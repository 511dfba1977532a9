#include "platform/crash_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/common/crash_report/internal.hpp"
#include "tests/crash_report/receiver/envelope_parts.hpp"
#include "tests/crash_report/receiver/receiver.hpp"
#include "tests/crash_report/receiver/sources.hpp"

namespace brivon::platform::crash_report {
namespace {

using brivon::testing::FakeSources;
using brivon::testing::item_text;
using brivon::testing::split_envelope;

TEST(DsnTest, ParsesTheStandardFormsAndDerivesTheEnvelopeUrl) {
  struct Case {
    std::string_view text;
    std::string_view url;
    std::string_view key;
    std::string_view secret;
  };
  const Case cases[] = {
      {"https://abc123@o42.ingest.example.com/7", "https://o42.ingest.example.com/api/7/envelope/", "abc123", ""},
      {"http://abc123@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/", "abc123", ""},
      {"https://abc123@host.example/relay/v1/7", "https://host.example/relay/v1/api/7/envelope/", "abc123", ""},
      {"https://abc123:s3cret@host.example/7/", "https://host.example/api/7/envelope/", "abc123", "s3cret"},
      {"http://key_1@[::1]:8080/12", "http://[::1]:8080/api/12/envelope/", "key_1", ""},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn.has_value()) << c.text << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), c.url);
    EXPECT_EQ(dsn->public_key, c.key);
    EXPECT_EQ(dsn->secret_key, c.secret);
  }
  EXPECT_EQ(parse_dsn("https://abc123@host/7")->auth_header(),
            "Sentry sentry_version=7, sentry_key=abc123, sentry_client=brivon.native/0.1.0");
}

TEST(DsnTest, RejectsMalformedTextsWithAReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "DSN has no scheme"},
      {"ftp://abc@host/7", "unsupported DSN scheme \"ftp\""},
      {"https://host/7", "DSN has no public key"},
      {"https://@host/7", "DSN has no public key"},
      {"https://ab-c@host/7", "invalid DSN public key"},
      {"https://abc@/7", "DSN has no host"},
      {"https://abc@host", "DSN has no project id"},
      {"https://abc@host/", "DSN has no project id"},
      {"https://abc@host/seven", "invalid DSN project id \"seven\""},
      {"https://abc@host:99999/7", "invalid DSN port \"99999\""},
      {"https://abc@host:/7", "invalid DSN port \"\""},
      {"https://abc@ho st/7", "invalid DSN host \"ho st\""},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_FALSE(dsn.has_value()) << c.text;
    EXPECT_EQ(dsn.error(), c.error) << c.text;
  }
}

TEST(RateLimitsTest, FollowsTheHeadersOfTheService) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::time_point(100h);
  const auto wall = FakeSources::START;
  struct Probe {
    std::string_view category;
    std::chrono::seconds at;
    bool limited;
  };
  struct Case {
    std::string_view name;
    int status;
    std::optional<std::string> limits;
    std::optional<std::string> retry_after;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"categories from the header", 200, "60:transaction:key, 2700:default;error;security:organization:quota", {},
       {{"transaction", 59s, true}, {"transaction", 60s, false}, {"error", 2699s, true}, {"session", 0s, false}}},
      {"empty categories limit everything", 200, "10::organization", {}, {{"session", 9s, true}, {"error", 10s, false}}},
      {"unknown categories are ignored", 200, "60:nonsense;other:key", {}, {{"error", 0s, false}}},
      {"the header wins over Retry-After", 429, "5:error", "100", {{"error", 4s, true}, {"session", 0s, false}}},
      {"Retry-After on a 429 limits everything", 429, {}, "30", {{"session", 29s, true}, {"error", 30s, false}}},
      {"Retry-After as an HTTP date", 429, {}, "Mon, 05 Jan 2026 10:00:20 GMT", {{"error", 19s, true}, {"error", 20s, false}}},
      {"a bare 429 holds 60 seconds", 429, {}, {}, {{"error", 59s, true}, {"error", 60s, false}}},
      {"Retry-After without a 429 is ignored", 503, {}, "30", {{"error", 0s, false}}},
      {"a day at most", 429, {}, "999999999", {{"error", 86399s, true}, {"error", 86400s, false}}},
  };
  for (const auto& c : cases) {
    detail::RateLimits limits;
    limits.update(c.status, c.limits, c.retry_after, now, wall);
    for (const auto& probe : c.probes) {
      EXPECT_EQ(limits.limited(probe.category, now + probe.at), probe.limited)
          << c.name << ": " << probe.category << " at " << probe.at.count() << "s";
    }
  }
  detail::RateLimits later_wins;
  later_wins.update(200, "100:error", {}, now, wall);
  later_wins.update(200, "10:error", {}, now, wall);
  EXPECT_TRUE(later_wins.limited("error", now + 99s));
}

TEST(RateLimitsTest, RetryAfterDatesFarAwayHoldADayAtMostAndPastOnesNothing) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::time_point(100h);
  for (const char* date : {"Mon, 01 Jan 2263 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT"}) {
    detail::RateLimits limits;
    limits.update(429, {}, date, now, FakeSources::START);
    EXPECT_TRUE(limits.limited("error", now + 86399s)) << date;
    EXPECT_FALSE(limits.limited("error", now + 86400s)) << date;
  }
  for (const char* date : {"Sat, 01 Jan 1678 00:00:00 GMT", "Mon, 01 Jan 0001 00:00:00 GMT"}) {
    detail::RateLimits limits;
    limits.update(429, {}, date, now, FakeSources::START);
    EXPECT_FALSE(limits.limited("error", now)) << date;
  }
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = brivon::testing::LoopbackReceiver::start();
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
    set_report_user(User{.id = "install-1", .email = {}, .username = {}, .ip_address = {}, .other = {}});
  }

  ClientOptions options() {
    ClientOptions result;
    result.dsn = *parse_dsn(receiver_->dsn());
    result.release = "brivon@0.2.1";
    result.environment = "production";
    result.traces_sample_rate = 0.1;
    result.capture_crashes = false;
    result.shutdown_timeout = std::chrono::seconds(10);
    sources_.install(result);
    return result;
  }

  std::string body(std::size_t index) const { return receiver_->requests().at(index).body; }

  FakeSources sources_;
  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(ClientTest, SendsAnEventWithItsSessionInOneEnvelope) {
  auto guard = start_client(options());  // ids 1 (metric trace) and 2 (session)
  Event event = new_event();             // id 3
  event.message = "Monitor operation failed";
  event.tags = {{"operation", "brightness.write"}, {"result", "error"}};
  EXPECT_EQ(capture_event(std::move(event)), FakeSources::uuid(3));
  ASSERT_TRUE(receiver_->wait_for_requests(1));

  const auto request = receiver_->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/42/envelope/");
  EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.headers.at("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_key=abc123, sentry_client=brivon.native/0.1.0");
  const std::string event_json =
      "{\"event_id\":\"00000000000000000000000000000003\",\"timestamp\":\"2026-01-05T10:00:00.250Z\","
      "\"platform\":\"native\",\"level\":\"error\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
      "\"message\":{\"formatted\":\"Monitor operation failed\"},\"user\":{\"id\":\"install-1\"},"
      "\"tags\":{\"operation\":\"brightness.write\",\"result\":\"error\"},"
      "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}";
  const std::string session_json =
      "{\"sid\":\"00000000000000000000000000000002\",\"did\":\"install-1\",\"init\":true,"
      "\"started\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:00.250Z\",\"status\":\"ok\","
      "\"errors\":1,\"attrs\":{\"release\":\"brivon@0.2.1\",\"environment\":\"production\"}}";
  EXPECT_EQ(request.body,
            "{\"event_id\":\"00000000000000000000000000000003\",\"sent_at\":\"2026-01-05T10:00:00.250Z\","
            "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}\n" +
                item_text("event", event_json) + item_text("session", session_json));
  EXPECT_TRUE(split_envelope(request.body).well_formed);
}

TEST_F(ClientTest, HookDecidesWhatLeavesAndTheSessionClosesOnShutdown) {
  auto opts = options();
  opts.before_send = [](Event event) -> std::optional<Event> {
    if (event.message == "drop me") return std::nullopt;
    event.tags["seen"] = "yes";
    return event;
  };
  {
    auto guard = start_client(std::move(opts));
    Event dropped = new_event();
    dropped.message = "drop me";
    EXPECT_EQ(capture_event(std::move(dropped)), "");
    Event kept = new_event();
    kept.message = "keep me";
    EXPECT_FALSE(capture_event(std::move(kept)).empty());
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
    sources_.advance(std::chrono::milliseconds(1500));
  }
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 2U);
  const auto first = split_envelope(requests[0].body);
  ASSERT_EQ(first.items.size(), 2U);
  EXPECT_THAT(first.items[0].payload, ::testing::HasSubstr("\"message\":{\"formatted\":\"keep me\"}"));
  EXPECT_THAT(first.items[0].payload, ::testing::HasSubstr("\"seen\":\"yes\""));
  // The dropped event did not count against the session.
  EXPECT_THAT(first.items[1].payload, ::testing::HasSubstr("\"init\":true,"));
  EXPECT_THAT(first.items[1].payload, ::testing::HasSubstr("\"errors\":1,"));

  EXPECT_EQ(requests[1].body,
            "{\"sent_at\":\"2026-01-05T10:00:01.750Z\",\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}\n" +
                item_text("session",
                          "{\"sid\":\"00000000000000000000000000000002\",\"did\":\"install-1\",\"init\":false,"
                          "\"started\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:01.750Z\","
                          "\"status\":\"exited\",\"errors\":1,\"duration\":1.5,"
                          "\"attrs\":{\"release\":\"brivon@0.2.1\",\"environment\":\"production\"}}"));
}

TEST_F(ClientTest, SessionUpdatesStayHomeWhileTheGateIsClosed) {
  std::atomic<bool> allowed{false};
  auto opts = options();
  opts.session_updates_allowed = [&allowed] { return allowed.load(); };
  {
    auto guard = start_client(std::move(opts));
    Event event = new_event();
    event.message = "first";
    capture_event(std::move(event));
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  }
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 1U);  // no closing update
  const auto parts = split_envelope(requests[0].body);
  ASSERT_EQ(parts.items.size(), 1U);
  EXPECT_THAT(parts.items[0].header, ::testing::HasSubstr("\"type\":\"event\""));
}

TEST_F(ClientTest, TransactionsAreSentOnlyWhenSampled) {
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  sources_.set_random(0.1);  // not below 0.1: unsampled
  Transaction unsampled = start_transaction("monitor refresh", "monitor.enumerate");  // ids 2, 3
  EXPECT_FALSE(unsampled.sampled());
  unsampled.finish();
  sources_.set_random(0.0625);
  Transaction sampled = start_transaction("monitor enumeration", "monitor.enumerate");  // ids 4, 5
  EXPECT_TRUE(sampled.sampled());
  sampled.set_tag("result", "success");
  sources_.advance(std::chrono::milliseconds(40));
  sampled.finish();  // id 6
  sampled.finish();
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const std::string payload =
      "{\"type\":\"transaction\",\"event_id\":\"00000000000000000000000000000006\","
      "\"transaction\":\"monitor enumeration\",\"transaction_info\":{\"source\":\"custom\"},"
      "\"start_timestamp\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:00.290Z\","
      "\"platform\":\"native\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
      "\"user\":{\"id\":\"install-1\"},\"tags\":{\"result\":\"success\"},"
      "\"contexts\":{\"trace\":{\"trace_id\":\"00000000000000000000000000000004\","
      "\"span_id\":\"0000000000000000\",\"op\":\"monitor.enumerate\",\"origin\":\"manual\"}},"
      "\"spans\":[],\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}";
  EXPECT_EQ(body(0),
            "{\"event_id\":\"00000000000000000000000000000006\",\"sent_at\":\"2026-01-05T10:00:00.290Z\","
            "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"},"
            "\"trace\":{\"trace_id\":\"00000000000000000000000000000004\",\"public_key\":\"abc123\","
            "\"release\":\"brivon@0.2.1\",\"environment\":\"production\",\"transaction\":\"monitor enumeration\","
            "\"sample_rate\":\"0.1\",\"sample_rand\":\"0.0625\",\"sampled\":\"true\"}}\n" +
                item_text("transaction", payload));
}

TEST_F(ClientTest, CountersAreBatchedIntoOneItem) {
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  capture_counter("brivon.app.start", 1, {{"app.version", "0.2.1"}});
  capture_counter("other.count", 2.5, {});
  EXPECT_TRUE(receiver_->requests().empty());  // held for the batch
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const std::string defaults =
      "\"sentry.release\":{\"value\":\"brivon@0.2.1\",\"type\":\"string\"},"
      "\"sentry.environment\":{\"value\":\"production\",\"type\":\"string\"},"
      "\"sentry.sdk.name\":{\"value\":\"brivon.native\",\"type\":\"string\"},"
      "\"sentry.sdk.version\":{\"value\":\"0.1.0\",\"type\":\"string\"}";
  const std::string payload =
      "{\"items\":[{\"timestamp\":1767607200.25,\"type\":\"counter\",\"name\":\"brivon.app.start\",\"value\":1,"
      "\"trace_id\":\"00000000000000000000000000000001\",\"attributes\":{"
      "\"app.version\":{\"value\":\"0.2.1\",\"type\":\"string\"}," +
      defaults +
      "}},{\"timestamp\":1767607200.25,\"type\":\"counter\",\"name\":\"other.count\",\"value\":2.5,"
      "\"trace_id\":\"00000000000000000000000000000001\",\"attributes\":{" +
      defaults + "}}]}";
  EXPECT_EQ(body(0), "{\"sent_at\":\"2026-01-05T10:00:00.250Z\",\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}\n"
                     "{\"type\":\"trace_metric\",\"item_count\":2,\"content_type\":\"application/"
                     "vnd.sentry.items.trace-metric+json\",\"length\":" +
                         std::to_string(payload.size()) + "}\n" + payload + "\n");
}

TEST_F(ClientTest, RetryAfterStopsSendingForThatLong) {
  receiver_->respond({.status = 429, .headers = {{"Retry-After", "30"}}, .body = ""});
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  auto send_one = [&](std::string message) {
    Event event = new_event();
    event.message = std::move(message);
    capture_event(std::move(event));
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  };
  send_one("refused");
  ASSERT_EQ(receiver_->requests().size(), 1U);
  receiver_->respond({.status = 200, .headers = {}, .body = "{}"});
  sources_.advance(std::chrono::seconds(29));
  send_one("held back");
  EXPECT_EQ(receiver_->requests().size(), 1U);
  sources_.advance(std::chrono::seconds(1));
  send_one("after the wait");
  ASSERT_EQ(receiver_->requests().size(), 2U);
  EXPECT_THAT(body(1), ::testing::HasSubstr("after the wait"));
}

TEST_F(ClientTest, ADeadReceiverNeverBlocksACaller) {
  receiver_->hold(true);  // accepts, never answers
  auto opts = options();
  opts.queue_capacity = 3;
  opts.shutdown_timeout = std::chrono::milliseconds(0);
  opts.auto_session_tracking = false;
  {
    auto guard = start_client(std::move(opts));
    std::vector<std::string> ids;
    Event first = new_event();
    ids.push_back(capture_event(std::move(first)));
    ASSERT_TRUE(receiver_->wait_for_requests(1));  // the worker is now stuck on it
    for (int i = 0; i < 20; ++i) {
      ids.push_back(capture_event(new_event()));
      Transaction transaction = start_transaction("t", "op");
      transaction.finish();
      capture_counter("c", 1, {});
    }
    // Three fit in the queue; the rest were dropped at once rather than waited for.
    EXPECT_EQ(std::ranges::count_if(ids, [](const std::string& id) { return !id.empty(); }), 4);
    EXPECT_FALSE(guard.flush(std::chrono::milliseconds(0)));
  }  // shutting down cancels the stuck request
  receiver_->hold(false);
  EXPECT_EQ(receiver_->requests().size(), 1U);
}

TEST(ClientWithoutStartTest, CallsAreHarmlessWithoutARunningClient) {
  EXPECT_EQ(capture_event(new_event()), "");
  Transaction transaction = start_transaction("name", "op");
  EXPECT_FALSE(transaction.sampled());
  transaction.finish();
  capture_counter("c", 1, {});
  EXPECT_EQ(new_event().event_id.size(), 32U);
}

#ifdef __linux__
// The crashing half runs in a child process (the program brivon_crash_child beside this one);
// the receiver stays in the parent.
class CrashCaptureTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(CrashCaptureTest, SendsTheCrashWithItsStackAndACrashedSession) {
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  const auto child = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "brivon_crash_child";
  ASSERT_TRUE(std::filesystem::exists(child)) << child;
  const std::string command = fmt::format("'{}' '{}' '{}' >/dev/null 2>&1", child.string(), receiver->dsn(),
                                          GetParam().first);
  EXPECT_NE(std::system(command.c_str()), 0);
  ASSERT_EQ(receiver->requests().size(), 1U);
  const auto parts = split_envelope(receiver->requests()[0].body);
  ASSERT_TRUE(parts.well_formed);
  ASSERT_EQ(parts.items.size(), 2U);
  rapidjson::Document event;
  event.Parse(parts.items[0].payload.c_str());
  ASSERT_FALSE(event.HasParseError());
  EXPECT_STREQ(event["level"].GetString(), "fatal");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(fmt::format("{}: {}", exception["type"].GetString(), exception["value"].GetString()), GetParam().second);
  EXPECT_FALSE(exception["mechanism"]["handled"].GetBool());
  EXPECT_GT(exception["stacktrace"]["frames"].Size(), 2U);
  EXPECT_THAT(parts.items[1].payload, ::testing::HasSubstr("\"init\":true,"));
  EXPECT_THAT(parts.items[1].payload, ::testing::HasSubstr("\"status\":\"crashed\",\"errors\":1,"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashCaptureTest,
                         ::testing::Values(std::pair<std::string, std::string>{"terminate", "std::runtime_error: boom"},
                                           std::pair<std::string, std::string>{"signal",
                                                                               "SIGSEGV: Segmentation fault"}));
#endif

}  // namespace
}  // namespace brivon::platform::crash_report
