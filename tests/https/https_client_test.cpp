/*
 * Drives HttpsClient against a loopback receiver: plain GET and POST, status errors, body limits,
 * redirect chains and how a redirected POST continues, time-outs, cancelling, unreachable servers
 * and TLS trust. HttpsClientTest starts a fresh plain receiver for each test and makes clients
 * with a chosen time-out, while HttpsTlsTest first writes a test CA and server certificate and
 * starts the receiver with TLS. A path's answer is set with respond() before the request, and the
 * requests the receiver saw are read back afterwards to check what was actually sent. Tests under
 * _WIN32 add a raw socket server for malformed answers, WinHTTP step time-outs and the system
 * certificate store.
 */
#include "platform/https_client.hpp"

#ifdef _WIN32
#include <winsock2.h>

#include "platform/win32/https_session.hpp"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_support.hpp"
#include "tests/crash_report/receiver/receiver.hpp"

namespace brivon::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture for the plain-http tests; receiver_ is null only when the build has no loopback
// receiver, and then SetUp skips the test.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = brivon::testing::LoopbackReceiver::start();
    // GTEST_SKIP in SetUp keeps the test body from running, so no test dereferences a null
    // receiver_.
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
  }

  // EXPECT rather than ASSERT, since ASSERT_* can only return from a void function; each call
  // makes a new client with the given time-out, ten seconds unless a test shortens it.
  HttpsClient client(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto made = HttpsClient::create(HttpsClientOptions{.timeout = timeout, .extra_ca_file = {}});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  // The path is appended as it stands, so it must begin with a slash.
  std::string url(std::string_view path) const { return receiver_->base_url() + std::string(path); }

  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(HttpsClientTest, GetAnswersStatusHeadersAndBody) {
  // The header is set as X-Answer and read back as x-answer, so header lookup on a response
  // ignores case.
  receiver_->respond({.status = 200, .headers = {{"X-Answer", "42"}}, .body = "hello"}, "/feed");
  auto response = client().get(url("/feed"));
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("x-answer"), "42");
  // A 200 is not an error status, so error_for_status holds a value.
  EXPECT_TRUE(response->error_for_status().has_value());
  EXPECT_EQ(std::move(*response).read_body(), "hello");
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("accept"), "*/*");
}

TEST_F(HttpsClientTest, PostSendsBodyAndHeaders) {
  HttpsRequestOptions options;
  options.headers = {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", "Sentry sentry_key=k"}};
  auto response = client().post(url("/api/1/envelope/"), "line one\nline two\n", options);
  ASSERT_TRUE(response.has_value()) << response.error();
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "line one\nline two\n");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(requests[0].headers.at("x-sentry-auth"), "Sentry sentry_key=k");
}

// Status 399 is not an error, 400 to 499 are client errors and 500 to 599 server errors; 499 and
// 599 carry no reason phrase in the text.
TEST_F(HttpsClientTest, ErrorStatusesBecomeErrorTexts) {
  struct Case {
    int status;
    bool error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {399, false, ""},
      {400, true, "HTTP status client error (400 Bad Request) for url ({})"},
      {404, true, "HTTP status client error (404 Not Found) for url ({})"},
      {499, true, "HTTP status client error (499) for url ({})"},
      {503, true, "HTTP status server error (503 Service Unavailable) for url ({})"},
      {599, true, "HTTP status server error (599) for url ({})"},
      {204, false, ""},
  };
  auto http = client();
  for (const auto& c : cases) {
    const std::string path = fmt::format("/status/{}", c.status);
    // Each status has its own path so that no answer replaces another; a 204 is given an empty
    // body.
    receiver_->respond({.status = c.status, .headers = {}, .body = c.status == 204 ? "" : "x"}, path);
    auto response = http.get(url(path));
    ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error();
    EXPECT_EQ(response->status(), c.status);
    const auto status = response->error_for_status();
    EXPECT_EQ(!status.has_value(), c.error) << c.status;
    if (c.error) {
      // fmt::runtime because the case's text is only known at run time; {} stands for the
      // requested URL.
      EXPECT_EQ(status.error(), fmt::format(fmt::runtime(c.text), url(path)));
    }
  }
}

// A limit shortens the body without making it an error: 1000 bytes with a limit of 10 read as 10,
// with 1001 as all 1000, with 0 as none.
TEST_F(HttpsClientTest, BodyReaderStopsAtItsLimit) {
  receiver_->respond({.status = 200, .headers = {}, .body = std::string(1000, 'a')}, "/big");
  auto http = client();
  for (const std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{999}, std::size_t{1000}, std::size_t{1001}}) {
    HttpsRequestOptions options;
    options.max_body_bytes = limit;
    auto response = http.get(url("/big"), options);
    ASSERT_TRUE(response.has_value()) << response.error();
    auto body = std::move(*response).read_body();
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(body->size(), std::min<std::size_t>(limit, 1000)) << limit;
  }
}

// Paths /hop/0 to /hop/11 each redirect to the next, and /hop/10 is then answered with 200, which
// replaces its redirect, so reaching it from /hop/0 takes exactly ten redirects.
TEST_F(HttpsClientTest, FollowsRedirectsUpToTen) {
  for (int hop = 0; hop < 12; ++hop) {
    receiver_->respond({.status = 302, .headers = {{"Location", fmt::format("/hop/{}", hop + 1)}}, .body = ""},
                       fmt::format("/hop/{}", hop));
  }
  receiver_->respond({.status = 200, .headers = {}, .body = "arrived"}, "/hop/10");
  auto http = client();
  auto ten = http.get(url("/hop/0"));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->status(), 200);
  // url() is the last URL of the chain, not the one requested.
  EXPECT_EQ(ten->url(), url("/hop/10"));
  EXPECT_EQ(std::move(*ten).read_body(), "arrived");

  // Starting one hop later needs eleven redirects.
  receiver_->respond({.status = 302, .headers = {{"Location", "/hop/11"}}, .body = ""}, "/hop/10");
  auto eleven = http.get(url("/hop/0"));
  ASSERT_FALSE(eleven.has_value());
  // The error names the URL the request started from, not the hop where the redirect count ran
  // out.
  EXPECT_EQ(eleven.error(), fmt::format("error sending request for url ({}): too many redirects", url("/hop/0")));
}

TEST_F(HttpsClientTest, TimeoutCoversTheBody) {
  // The headers and the first part of the body go out, then the body stalls until hold(false).
  receiver_->stall_body("/slow", "first part ");
  // get returns within 300 ms with the headers; the time-out then ends read_body, since it covers
  // the body too.
  auto response = client(std::chrono::milliseconds(300)).get(url("/slow"));
  // Releases the stalled body so the receiver is not left waiting.
  receiver_->hold(false);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status(), 200);
  auto body = std::move(*response).read_body();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "error decoding response body: operation timed out");
}

// Each hop waits 250 ms, well below the 600 ms time-out, but five hops take 1250 ms, so only a
// deadline over the whole request ends it.
TEST_F(HttpsClientTest, TimeoutBoundsTheWholeRequestRedirectsIncluded) {
  // Each hop of the slow chain answers well inside the time-out; together they do not.
  for (int hop = 0; hop < 5; ++hop) {
    receiver_->respond({.status = 302, .headers = {{"Location", fmt::format("/slow/{}", hop + 1)}}, .body = ""},
                       fmt::format("/slow/{}", hop));
    receiver_->delay(fmt::format("/slow/{}", hop), std::chrono::milliseconds(250));
  }
  receiver_->respond({.status = 200, .headers = {}, .body = "too late"}, "/slow/5");
  struct Case {
    std::string name;
    std::string path;
    bool held;
  };
  const std::vector<Case> cases = {
      {"slow redirects", "/slow/0", false},
      {"a server that never answers", "/silent", true},
  };
  for (const auto& c : cases) {
    // A held receiver accepts /silent but never answers; only that case sets it.
    receiver_->hold(c.held);
    const auto started = std::chrono::steady_clock::now();
    auto response = client(std::chrono::milliseconds(600)).get(url(c.path));
    const auto took = std::chrono::steady_clock::now() - started;
    // Released before the assertions, so a failing case does not leave the receiver held for later
    // cases or teardown.
    receiver_->hold(false);
    // The message after << is streamed only when the assertion fails, so status() is read only
    // from a response that has a value.
    ASSERT_FALSE(response.has_value()) << c.name << ": answered " << response->status();
    EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): operation timed out", url(c.path)))
        << c.name;
    // Generous against a slow machine, yet well below what five full time-outs would take.
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << c.name;
  }
}

#ifdef _WIN32
// WinHTTP's own time-outs of each step would end a request at its deadline too; made longer
// here, only the client's own close at the deadline can.
TEST_F(HttpsClientTest, TheDeadlineAloneEndsARequestWhoseStepsWouldWaitLonger) {
  // Wine's WinHttpReadData of a chunked body waits in the call itself, up to WinHTTP's receive
  // time-out, where Windows returns at once and completes later: there only that time-out can
  // end it.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // Adds thirty seconds to WinHTTP's step time-outs for this test and sets the extra back to zero
  // on every way out, an early ASSERT return included; copying is deleted so the reset runs once.
  struct LongSteps {
    LongSteps() { win32::set_step_timeout_extra(std::chrono::seconds(30)); }
    LongSteps(const LongSteps&) = delete;
    LongSteps& operator=(const LongSteps&) = delete;
    ~LongSteps() { win32::set_step_timeout_extra(std::chrono::milliseconds(0)); }
  } long_steps;
  receiver_->stall_body("/stalled", "first part ");
  struct Case {
    std::string name;
    std::string path;
    bool headers;  // whether the headers came before the stall
  };
  const std::vector<Case> cases = {
      // First: a hold would also release the stalled body.
      {"a body that stops", "/stalled", true},
      {"no answer at all", "/silent", false},
  };
  for (const auto& c : cases) {
    // Under Wine the stalled-body row cannot end before WinHTTP's own receive time-out, so it is
    // left out there.
    if (c.headers && wine) continue;
    // The stalled row runs first and without a hold: hold(false) after a hold would release the
    // stalled body too.
    if (!c.headers) receiver_->hold(true);
    const auto started = std::chrono::steady_clock::now();
    auto response = client(std::chrono::milliseconds(600)).get(url(c.path));
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.headers) {
      ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error();
      auto body = std::move(*response).read_body();
      ASSERT_FALSE(body.has_value()) << c.name;
      EXPECT_EQ(body.error(), "error decoding response body: operation timed out") << c.name;
    } else {
      ASSERT_FALSE(response.has_value()) << c.name << ": answered " << response->status();
      EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): operation timed out", url(c.path)))
          << c.name;
    }
    // Generous against a slow machine, far below the steps' own time-outs.
    EXPECT_LT(took, std::chrono::milliseconds(5000)) << c.name;
  }
  receiver_->hold(false);
  // Skipped only after the other row has run, so the run reports the missing row rather than a
  // pass.
  if (wine) GTEST_SKIP() << "the row of a body that stops: Wine's WinHttpReadData waits in the call";
}
#endif

// A worker thread makes a request that the held receiver never answers; the test cancels from the
// main thread and expects the request to end with a cancel error long before its ten-second
// time-out.
TEST_F(HttpsClientTest, CancelStopsTheRequestInProgressAndEveryLaterOne) {
  receiver_->hold(true);
  auto http = client(std::chrono::seconds(10));
  // Empty until the worker's get returns, so after join it tells whether the worker produced a
  // result at all.
  std::optional<std::expected<HttpsResponse, std::string>> result;
  std::thread worker([&] { result.emplace(http.get(url("/held"))); });
  // Cancels only once the request has reached the receiver, so it is the request in progress that
  // is stopped.
  ASSERT_TRUE(receiver_->wait_for_requests(1));
  const auto started = std::chrono::steady_clock::now();
  http.cancel();
  worker.join();
  const auto took = std::chrono::steady_clock::now() - started;
  receiver_->hold(false);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), fmt::format("error sending request for url ({}): request cancelled", url("/held")));
  // Well before the time-out: libcurl asks about a stop at least once a second, and WinHTTP's
  // asynchronous request ends when its handle is closed.
  EXPECT_LT(took, std::chrono::seconds(3));
  // After cancel the client refuses each later request before sending it: the receiver still has
  // only the one held request.
  auto later = http.get(url("/later"));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), fmt::format("error sending request for url ({}): request cancelled", url("/later")));
  EXPECT_EQ(receiver_->requests().size(), 1U);
}

// A 301, 302 or 303 turns the POST into a GET without a body; a 307 or 308 repeats the POST with
// its body.
TEST_F(HttpsClientTest, RedirectedPostContinuesAsTheStatusSays) {
  struct Case {
    int status;
    std::string method;
    std::string body;
  };
  const std::vector<Case> cases = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "payload"}, {308, "POST", "payload"},
  };
  auto http = client();
  for (const auto& c : cases) {
    // Each status has its own source and target paths, so the cases' answers do not replace each
    // other.
    const std::string from = fmt::format("/moved/{}", c.status);
    const std::string to = fmt::format("/target/{}", c.status);
    receiver_->respond({.status = c.status, .headers = {{"Location", to}}, .body = ""}, from);
    receiver_->respond({.status = 200, .headers = {}, .body = "here"}, to);
    // The receiver keeps the requests of earlier cases, so the count is measured from here: the
    // POST plus the redirected request make two.
    const auto before = receiver_->requests().size();
    HttpsRequestOptions options;
    options.headers = {{"Content-Type", "text/plain"}};  // not a form, whose fields a server would parse
    auto response = http.post(url(from), "payload", options);
    ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error();
    EXPECT_EQ(response->url(), url(to)) << c.status;
    const auto requests = receiver_->requests();
    ASSERT_EQ(requests.size(), before + 2) << c.status;
    EXPECT_EQ(requests.back().path, to) << c.status;
    EXPECT_EQ(requests.back().method, c.method) << c.status;
    EXPECT_EQ(requests.back().body, c.body) << c.status;
  }
}

#ifdef _WIN32
// Answers one connection with the given bytes as they stand, whatever was asked.
class RawAnswer {
 public:
  // Binds to loopback with port 0, so the system picks a free port, which getsockname then reads
  // back; the thread serves a single connection, reading until the end of the request headers or
  // until the peer closes, then sends the answer unchanged and closes.
  explicit RawAnswer(std::string answer) : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const SOCKET connection = ::accept(listener_, nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ::send(connection, answer_.data(), static_cast<int>(answer_.size()), 0);
      ::shutdown(connection, SD_BOTH);
      ::closesocket(connection);
    });
  }
  RawAnswer(const RawAnswer&) = delete;
  RawAnswer& operator=(const RawAnswer&) = delete;
  // Closing the listener makes a pending accept fail with INVALID_SOCKET, so the thread returns
  // and join does not wait forever when no client connected.
  ~RawAnswer() {
    ::closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  // Plain http on the port the system gave.
  [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}/feed", port_); }

 private:
  std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

// Neither answer has a numeric status after HTTP/1.1, and each must make get an error that names
// the URL.
TEST(HttpsClientAnswers, AnAnswerWithoutAStatusIsAnError) {
  for (const std::string answer : {"no status line at all\r\n\r\n", "HTTP/1.1 abc Nonsense\r\n\r\n"}) {
    RawAnswer server(answer);
    auto made = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = {}});
    ASSERT_TRUE(made.has_value());
    auto response = made->get(server.url());
    // EXPECT, not ASSERT, so both answers are tried; status() in the message is read only when the
    // expectation fails, that is when response has a value.
    EXPECT_FALSE(response.has_value()) << answer << ": answered status " << response->status();
    if (!response) {
      EXPECT_THAT(response.error(), StartsWith(fmt::format("error sending request for url ({}): ", server.url())));
    }
  }
}
#endif

TEST_F(HttpsClientTest, UnreachableServerIsAnErrorText) {
  const std::string dead = url("/feed");
  // Destroying the receiver stops it, so the request meets a closed port.
  receiver_.reset();  // nothing listens on that port any more
  auto response = client().get(dead);
  ASSERT_FALSE(response.has_value());
  // Only the start of the error is checked; the rest is the transport's own text.
  EXPECT_THAT(response.error(), StartsWith(fmt::format("error sending request for url ({}): ", dead)));
}

// Fixture for TLS: writes a test CA and server certificate into a temporary folder and starts a
// TLS receiver that answers /feed with "secure".
class HttpsTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!brivon::testing::make_test_certificates(folder_.path(), ca_, tls_)) {
      GTEST_SKIP() << "no test certificates here: no openssl command (on Windows: not under Wine, or no TLS relay)";
    }
    receiver_ = brivon::testing::LoopbackReceiver::start(&tls_);
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
    receiver_->respond({.status = 200, .headers = {}, .body = "secure"}, "/feed");
  }

  // Members are destroyed in reverse order, so receiver_ stops before the folder holding its
  // certificate files is removed.
  brivon::testing::TempDir folder_;
  std::filesystem::path ca_;
  brivon::testing::TlsFiles tls_;
  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(HttpsTlsTest, TrustsTheTestCaOnlyWhenGiven) {
  const std::string feed = receiver_->base_url() + "/feed";
  // With the test CA given as an extra CA the certificate verifies and the body arrives.
  auto trusting = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = ca_});
  ASSERT_TRUE(trusting.has_value());
  auto response = trusting->get(feed);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(std::move(*response).read_body(), "secure");

  // The system store alone does not know the test CA: verification stays on.
  auto plain = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = {}});
  ASSERT_TRUE(plain.has_value());
  auto refused = plain->get(feed);
  ASSERT_FALSE(refused.has_value());
  // Without it the request fails on the certificate rather than being sent unverified.
  EXPECT_THAT(refused.error(), HasSubstr("certificate"));
}

TEST_F(HttpsTlsTest, NeverLeavesHttpsOnARedirect) {
  auto plain = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(plain, nullptr);
  plain->respond({.status = 200, .headers = {}, .body = "anyone on the path"}, "/feed");
  // An https redirect whose Location is the plain receiver's http URL.
  receiver_->respond({.status = 302, .headers = {{"Location", plain->base_url() + "/feed"}}, .body = ""}, "/moved");
  // A hop on https first: the refusal holds anywhere in the chain.
  receiver_->respond({.status = 301, .headers = {{"Location", "/moved"}}, .body = ""}, "/old");
  auto http = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = ca_});
  ASSERT_TRUE(http.has_value());
  for (const std::string_view start : {"/moved", "/old"}) {
    const std::string url = receiver_->base_url() + std::string(start);
    auto response = http->get(url);
    // status() in the message is read only when the assertion fails, that is when a response came
    // back.
    ASSERT_FALSE(response.has_value()) << start << ": status " << response->status();
    // The error names the URL requested and the refused http target.
    EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): redirect to a URL that is not https "
                                            "refused ({}/feed)",
                                            url, plain->base_url()));
  }
  // The refusal comes before anything is sent to the http receiver.
  EXPECT_TRUE(plain->requests().empty());

  // A request that starts on http may move to https, and on to http again: it never had the
  // protection that the rule keeps.
  receiver_->respond({.status = 200, .headers = {}, .body = "secure"}, "/feed");
  // /round runs http to https (/down) and back to http (/feed); /up runs http to https (/feed).
  receiver_->respond({.status = 302, .headers = {{"Location", plain->base_url() + "/feed"}}, .body = ""}, "/down");
  plain->respond({.status = 302, .headers = {{"Location", receiver_->base_url() + "/feed"}}, .body = ""}, "/up");
  plain->respond({.status = 302, .headers = {{"Location", receiver_->base_url() + "/down"}}, .body = ""}, "/round");
  auto upgraded = http->get(plain->base_url() + "/up");
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error();
  EXPECT_EQ(std::move(*upgraded).read_body(), "secure");
  auto round = http->get(plain->base_url() + "/round");
  ASSERT_TRUE(round.has_value()) << round.error();
  // The chain ends on the plain receiver's /feed.
  EXPECT_EQ(round->url(), plain->base_url() + "/feed");
  EXPECT_EQ(std::move(*round).read_body(), "anyone on the path");
}

#ifdef _WIN32
// The program's own path: no CA of the test's, the certificate verified against the system
// store alone (here the Wine prefix's, which the tests' set-up made trust the test CA).
TEST(HttpsSystemStoreTest, TrustsWhatTheSystemStoreTrusts) {
  brivon::testing::TlsFiles trusted;
  std::string why;
  // why holds the reason when the system store has not been made to trust a test CA.
  if (!brivon::testing::trusted_test_certificates(trusted, why)) GTEST_SKIP() << why;
  auto receiver = brivon::testing::LoopbackReceiver::start(&trusted);
  ASSERT_NE(receiver, nullptr);
  receiver->respond({.status = 200, .headers = {}, .body = "trusted"}, "/feed");
  auto plain = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = {}});
  ASSERT_TRUE(plain.has_value());
  auto response = plain->get(receiver->base_url() + "/feed");
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(std::move(*response).read_body(), "trusted");
}
#endif

}  // namespace
}  // namespace brivon::platform
