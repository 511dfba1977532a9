/*
 * Runs the whole update check against a loopback HTTPS receiver. Each test scripts the receiver's
 * answers, runs run_update_check or spawn_update_check with a CheckEnvironment aimed at it, and
 * then inspects the captured log lines, the requests the receiver saw, and the fixture's update
 * store, emitted events, toasts and crash reports. SetUp makes test certificates and starts the
 * receiver, and skips the test when either cannot be had. environment() points the fetch at the
 * receiver and trusts the generated CA. A successful check writes no log line. Failures are either
 * quiet INFO "unavailable" lines, or WARN lines that also file a report.
 */
#include "src/update_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "src/support/system_error.hpp"
#include "tests/crash_report/receiver/receiver.hpp"
#include "tests/update_notify/update_fixture.hpp"

namespace brivon::update_check {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Version 0.3.0 is newer than the installed 0.2.1, and the one asset is x64, so this feed passes
// every rule and is offered. The page URL has an upper-case scheme so that the tests show it is
// passed on exactly as received.
const std::string NEWER_FEED =
    R"({"schemaVersion":1,"slug":"brivon","version":"0.3.0","platform":"windows",)"
    R"("pageUrl":"HTTPS://example.com/brivon","releases":[{"architecture":"x64","downloadUrl":"https://example.com/b.msi"}]})";
// The update every successful check here must store and announce: the feed's version and page URL,
// both unchanged.
const AvailableUpdate OFFERED{"0.3.0", "HTTPS://example.com/brivon"};

// Pads with trailing spaces to exactly `size` bytes (resize also cuts a longer body). The reader
// accepts trailing whitespace, so only the byte count changes; for example, padded(NEWER_FEED,
// 1'048'576) is a valid body of exactly 1 MiB.
std::string padded(std::string body, std::size_t size) {
  body.resize(size, ' ');
  return body;
}

class UpdateCheckOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TlsFiles tls;
    // Writes the certificates into the temporary directory, stores the CA file's path in ca_, and
    // fills `tls` for the receiver.
    if (!testing::make_test_certificates(certificates_.path(), ca_, tls)) {
      GTEST_SKIP() << "no test certificates here: no openssl command (on Windows: not under Wine, or no TLS relay)";
    }
    receiver_ = testing::LoopbackReceiver::start(&tls);
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
  }

  CheckEnvironment environment(std::string_view path) {
    CheckEnvironment env;
    env.fetch.url = receiver_->base_url() + std::string(path);
    env.fetch.client.timeout = std::chrono::seconds(5);
    env.fetch.client.extra_ca_file = ca_;
    // Aliasing constructor with an empty owner: the pointer refers to the fixture's toast but owns
    // nothing, so f_.toast is never deleted through it and the environment must not outlive the
    // fixture.
    env.toast = std::shared_ptr<platform::Toast>(std::shared_ptr<void>(), &f_.toast);
    return env;
  }

  // One check of `path`; the log lines it wrote.
  std::vector<std::string> check(std::string_view path, const CheckEnvironment* env = nullptr) {
    // The capture must exist before the check runs so that it collects its lines. When `env` is
    // given, `path` is not used for the request.
    log::LogCapture capture;
    run_update_check(f_.app, env != nullptr ? *env : environment(path));
    return testing::log_lines(capture);
  }

  void expect_nothing_offered() {
    // Nothing stored, no event emitted, no toast shown; reports are checked separately, because
    // some failures here do report.
    EXPECT_EQ(f_.updates->available(), std::nullopt);
    EXPECT_THAT(f_.app->emitted(), IsEmpty());
    EXPECT_THAT(f_.toast.shown(), IsEmpty());
  }

  void expect_offered() {
    EXPECT_EQ(f_.updates->available(), OFFERED);
    // Exactly one update-available event, whose payload is the serialized OFFERED.
    EXPECT_THAT(f_.app->emitted(), ElementsAre(testing::EmittedEvent{"brivon://update-available",
                                                                     serialize_available_update(OFFERED)}));
    EXPECT_EQ(f_.toast.shown().size(), 1U);
    EXPECT_EQ(f_.saved_toast_version(), "0.3.0");
    EXPECT_THAT(f_.recorder->reports(), IsEmpty());
  }

  testing::TempDir certificates_;
  std::filesystem::path ca_;
  std::unique_ptr<testing::LoopbackReceiver> receiver_;
  testing::UpdateFixture f_;
};

TEST_F(UpdateCheckOverHttps, NewerReleaseIsStoredAnnouncedAndToastedAfterOneRequest) {
  // The body is read even though the Content-Type header names another charset.
  receiver_->respond({200, {{"Content-Type", "text/plain; charset=latin1"}}, NEWER_FEED});
  EXPECT_THAT(check("/api/apps/brivon/latest.json"), IsEmpty());
  expect_offered();
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/apps/brivon/latest.json");
  // The request carries no user-agent header and accepts any media type.
  EXPECT_EQ(requests[0].headers.count("user-agent"), 0U);
  EXPECT_EQ(requests[0].headers.at("accept"), "*/*");
}

TEST_F(UpdateCheckOverHttps, StatusesAndUnreadableAnswersAreUnavailable) {
  // Each non-success status gives one INFO "unavailable" line that names the status, and nothing
  // is offered.
  for (int status : {404, 503, 400, 599}) {
    SCOPED_TRACE(status);
    receiver_->respond({status, {}, NEWER_FEED});
    const auto lines = check("/feed");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], StartsWith("INFO brivon::update_check: update check unavailable: "));
    EXPECT_THAT(lines[0], HasSubstr(std::to_string(status)));
  }
  // The receiver sends only the start of a body and then stalls; the 300 ms timeout turns that
  // into "unavailable", not a failure report.
  receiver_->stall_body("/stall", R"({"schemaVersion":1,)");
  auto env = environment("/stall");
  env.fetch.client.timeout = std::chrono::milliseconds(300);
  EXPECT_THAT(check("/stall", &env), ElementsAre(StartsWith("INFO brivon::update_check: update check unavailable: ")));
  receiver_->hold(false);
  expect_nothing_offered();
  EXPECT_THAT(f_.recorder->reports(), IsEmpty());
}

TEST_F(UpdateCheckOverHttps, TenRedirectsAreFollowedAndElevenFail) {
  receiver_->respond({200, {}, NEWER_FEED}, "/feed");
  // Builds a chain where /hop/i redirects to /hop/(i-1) and /hop/1 redirects to /feed. Starting at
  // /hop/11 takes eleven redirects to reach /feed; starting at /hop/10 takes ten.
  for (int i = 1; i <= 11; ++i) {
    const std::string next = i == 1 ? "/feed" : fmt::format("/hop/{}", i - 1);
    receiver_->respond({302, {{"Location", next}}, ""}, fmt::format("/hop/{}", i));
  }
  // Eleven handshakes can outlast the short timeout of these tests on a slow (sanitizer) build.
  CheckEnvironment eleven = environment("/hop/11");
  eleven.fetch.client.timeout = std::chrono::seconds(60);
  // Eleven redirects exceed the limit and count as unavailable, not as a failure.
  EXPECT_THAT(check("/hop/11", &eleven),
              ElementsAre(AllOf(StartsWith("INFO brivon::update_check: update check unavailable: "),
                                HasSubstr("too many redirects"))));
  expect_nothing_offered();
  CheckEnvironment ten = environment("/hop/10");
  ten.fetch.client.timeout = std::chrono::seconds(60);
  // Ten redirects are still followed, and the feed at the end is offered.
  EXPECT_THAT(check("/hop/10", &ten), IsEmpty());
  expect_offered();
}

TEST_F(UpdateCheckOverHttps, AFeedRedirectedToPlainHttpIsNotRead) {
  auto plain = testing::LoopbackReceiver::start();
  ASSERT_NE(plain, nullptr);
  plain->respond({200, {}, NEWER_FEED}, "/latest.json");
  receiver_->respond({302, {{"Location", plain->base_url() + "/latest.json"}}, ""}, "/feed");
  EXPECT_THAT(check("/feed"), ElementsAre(AllOf(StartsWith("INFO brivon::update_check: update check unavailable: "),
                                                HasSubstr("not https"))));
  EXPECT_TRUE(plain->requests().empty());
  expect_nothing_offered();
  EXPECT_THAT(f_.recorder->reports(), IsEmpty());
}

TEST_F(UpdateCheckOverHttps, BodySizeLimitIsExactlyOneMebibyte) {
  // 1'048'577 bytes is 1 MiB plus one byte. An oversized body is a WARN with a FAILED report, not
  // a rejected response.
  receiver_->respond({200, {}, padded(NEWER_FEED, 1'048'577)}, "/too-big");
  EXPECT_THAT(check("/too-big"),
              ElementsAre("WARN brivon::update_check: update check failed unexpectedly: update response exceeded size limit"));
  EXPECT_THAT(f_.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT));
  expect_nothing_offered();
}

TEST_F(UpdateCheckOverHttps, ExactLimitIsParsed) {
  // No path is given here, so this answer serves the /exact request below; exactly 1'048'576 bytes
  // is still read.
  receiver_->respond({200, {}, padded(NEWER_FEED, 1'048'576)});
  EXPECT_THAT(check("/exact"), IsEmpty());
  expect_offered();
}

TEST_F(UpdateCheckOverHttps, InvalidUtf8IsUnexpectedAndAByteOrderMarkIsMalformed) {
  std::string bad = NEWER_FEED;
  // Puts two bytes that are not valid UTF-8 at byte offset 40, which the error text must report.
  // That failure is FAILED, not INVALID.
  bad.insert(40, "\xc3\x28");
  receiver_->respond({200, {}, bad}, "/bad-utf8");
  EXPECT_THAT(check("/bad-utf8"), ElementsAre("WARN brivon::update_check: update check failed unexpectedly: "
                                              "invalid utf-8 sequence at byte offset 40"));
  EXPECT_THAT(f_.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT));

  // A leading UTF-8 byte order mark is valid UTF-8 but not JSON, so the reader rejects it as
  // malformed. Reports build up on the same fixture, so both are listed.
  receiver_->respond({200, {}, "\xef\xbb\xbf" + NEWER_FEED}, "/bom");
  EXPECT_THAT(check("/bom"), ElementsAre(StartsWith("WARN brivon::update_check: update response was rejected: "
                                                    "malformed update response: ")));
  EXPECT_THAT(f_.recorder->reports(),
              ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT, testing::UPDATE_CHECK_INVALID_REPORT));
  expect_nothing_offered();
}

TEST_F(UpdateCheckOverHttps, RejectedResponsesAreWarnedAndReported) {
  struct Case {
    int status;
    std::string body;
    std::string line;
  };
  const Case cases[] = {
      {204, "", "malformed update response: "},
      {200, "", "malformed update response: "},
      {200, NEWER_FEED + " x", "malformed update response: trailing characters at line 1 column "},
      {200,
       R"({"schemaVersion":1,"version":"0.3.0","platform":"windows","pageUrl":"https://e.com","releases":[]})",
       "malformed update response: missing field `slug` at line 1 column 98"},
      {200,
       R"({"schemaVersion":2,"slug":"brivon","version":"0.3.0","platform":"windows","pageUrl":"https://e.com","releases":[]})",
       "unsupported update schema version"},
      {200,
       R"({"schemaVersion":1,"slug":"brivon","version":"0.3.0","platform":"windows","pageUrl":"http://e.com",)"
       R"("releases":[{"architecture":"x64","downloadUrl":"https://e.com/b"}]})",
       "invalid release page URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh fixture for each case, so each case's reports and stored update start empty.
    testing::UpdateFixture fresh;
    receiver_->respond({c.status, {}, c.body});
    auto env = environment("/feed");
    log::LogCapture capture;
    run_update_check(fresh.app, env);
    EXPECT_THAT(testing::log_lines(capture),
                ElementsAre(StartsWith("WARN brivon::update_check: update response was rejected: " + c.line)));
    EXPECT_THAT(fresh.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_INVALID_REPORT));
    EXPECT_EQ(fresh.updates->available(), std::nullopt);
  }
}

TEST_F(UpdateCheckOverHttps, NotNewerEndsSilentlyAndAnInvalidInstalledVersionIsReported) {
  // 0.2.1-rc.1 is older than the installed 0.2.1, so the check ends silently before the ftp page
  // URL is ever judged.
  receiver_->respond({200, {}, R"({"schemaVersion":1,"slug":"brivon","version":"0.2.1-rc.1","platform":"windows",)"
                               R"("pageUrl":"ftp://x","releases":[]})"});
  EXPECT_THAT(check("/feed"), IsEmpty());
  EXPECT_THAT(f_.recorder->reports(), IsEmpty());

  receiver_->respond({200, {}, NEWER_FEED});
  auto env = environment("/feed");
  // "0.2" is not a full semantic version; an invalid installed version is a WARN with a FAILED
  // report, and nothing is offered.
  env.installed_version = "0.2";
  EXPECT_THAT(check("/feed", &env),
              ElementsAre(StartsWith("WARN brivon::update_check: installed application version is invalid: ")));
  EXPECT_THAT(f_.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT));
  expect_nothing_offered();
}

TEST_F(UpdateCheckOverHttps, SpawnRunsOneCheckOnItsNamedThread) {
  receiver_->respond({200, {}, NEWER_FEED});
  auto env = environment("/feed");
  auto finished = std::make_shared<std::promise<void>>();
  // Runs the body on a detached thread and fulfils the promise when it ends, so the test can wait
  // up to 30 s for the check to finish.
  env.start_thread = [finished](std::function<void()> body) {
    std::thread([finished, body = std::move(body)] {
      body();
      finished->set_value();
    }).detach();
  };
  log::LogCapture capture;
  spawn_update_check(f_.app, env);
  ASSERT_EQ(finished->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The toast fixture saw the worker's name, "brivon-update-check".
  EXPECT_THAT(f_.toast.threads(), ElementsAre("brivon-update-check"));
  EXPECT_EQ(receiver_->requests().size(), 1U);
  expect_offered();
  EXPECT_THAT(testing::log_lines(capture), IsEmpty());
}

TEST(UpdateFeedFetch, TheTimeOutBoundsTheWholeExchangeRedirectsIncluded) {
  // The default client timeout is 10 s.
  EXPECT_EQ(FetchOptions{}.client.timeout, std::chrono::seconds(10));
  // Plain HTTP, so that this runs where there is no TLS test server: the time-out is the
  // client's, whatever the scheme. Every hop is quick; the chain is not.
  auto receiver = testing::LoopbackReceiver::start();
  ASSERT_TRUE(receiver);
  // Four redirects, each delayed 200 ms: no single hop reaches the 500 ms timeout, but the chain
  // takes about 800 ms, so the timeout must cover the whole exchange.
  for (int hop = 0; hop < 4; ++hop) {
    receiver->respond({.status = 302, .headers = {{"Location", fmt::format("/feed/{}", hop + 1)}}, .body = ""},
                      fmt::format("/feed/{}", hop));
    receiver->delay(fmt::format("/feed/{}", hop), std::chrono::milliseconds(200));
  }
  receiver->respond({.status = 200, .headers = {}, .body = "{}"}, "/feed/4");
  FetchOptions options;
  options.url = receiver->base_url() + "/feed/0";
  options.client.timeout = std::chrono::milliseconds(500);
  const auto fetched = fetch_update_feed(options);
  ASSERT_FALSE(fetched.has_value());
  ASSERT_TRUE(std::holds_alternative<Unavailable>(fetched.error()));
  // The error text names the starting URL, not the hop where time ran out.
  EXPECT_EQ(std::get<Unavailable>(fetched.error()).text,
            fmt::format("error sending request for url ({}): operation timed out", options.url));
}

TEST(SpawnUpdateCheck, ThreadThatCannotStartIsWarnedAndReported) {
  testing::UpdateFixture f;
  CheckEnvironment env;
  env.fetch.url = "https://127.0.0.1:9/never";
  // Starting the worker throws EAGAIN, so the check never runs and the unreachable URL is never
  // contacted.
  env.start_thread = [](const std::function<void()>&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  log::LogCapture capture;
  spawn_update_check(f.app, env);
  // spawn_update_check catches the error and logs the OS message and number, then files a FAILED
  // report.
  EXPECT_THAT(testing::log_lines(capture),
              ElementsAre(fmt::format("WARN brivon::update_check: could not start update check worker: {} (os error {})",
                                      std::generic_category().message(EAGAIN), EAGAIN)));
  EXPECT_THAT(f.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT));
}

}  // namespace
}  // namespace brivon::update_check
