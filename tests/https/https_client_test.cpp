#include "platform/https_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/common/test_support.hpp"
#include "tests/crash_report/receiver/receiver.hpp"

namespace brivon::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = brivon::testing::LoopbackReceiver::start();
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
  }

  HttpsClient client(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto made = HttpsClient::create(HttpsClientOptions{.timeout = timeout, .extra_ca_file = {}});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  std::string url(std::string_view path) const { return receiver_->base_url() + std::string(path); }

  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(HttpsClientTest, GetAnswersStatusHeadersAndBody) {
  receiver_->respond({.status = 200, .headers = {{"X-Answer", "42"}}, .body = "hello"}, "/feed");
  auto response = client().get(url("/feed"));
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("x-answer"), "42");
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
    receiver_->respond({.status = c.status, .headers = {}, .body = c.status == 204 ? "" : "x"}, path);
    auto response = http.get(url(path));
    ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error();
    EXPECT_EQ(response->status(), c.status);
    const auto status = response->error_for_status();
    EXPECT_EQ(!status.has_value(), c.error) << c.status;
    if (c.error) {
      EXPECT_EQ(status.error(), fmt::format(fmt::runtime(c.text), url(path)));
    }
  }
}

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
  EXPECT_EQ(ten->url(), url("/hop/10"));
  EXPECT_EQ(std::move(*ten).read_body(), "arrived");

  // Starting one hop later needs eleven redirects.
  receiver_->respond({.status = 302, .headers = {{"Location", "/hop/11"}}, .body = ""}, "/hop/10");
  auto eleven = http.get(url("/hop/0"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error(), fmt::format("error sending request for url ({}): too many redirects", url("/hop/0")));
}

TEST_F(HttpsClientTest, TimeoutCoversTheBody) {
  receiver_->stall_body("/slow", "first part ");
  auto response = client(std::chrono::milliseconds(300)).get(url("/slow"));
  receiver_->hold(false);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status(), 200);
  auto body = std::move(*response).read_body();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "error decoding response body: operation timed out");
}

TEST_F(HttpsClientTest, UnreachableServerIsAnErrorText) {
  const std::string dead = url("/feed");
  receiver_.reset();  // nothing listens on that port any more
  auto response = client().get(dead);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error(), StartsWith(fmt::format("error sending request for url ({}): ", dead)));
}

class HttpsTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!brivon::testing::make_test_certificates(folder_.path(), ca_, tls_)) GTEST_SKIP() << "no openssl command";
    receiver_ = brivon::testing::LoopbackReceiver::start(&tls_);
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
    receiver_->respond({.status = 200, .headers = {}, .body = "secure"}, "/feed");
  }

  brivon::testing::TempDir folder_;
  std::filesystem::path ca_;
  brivon::testing::TlsFiles tls_;
  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(HttpsTlsTest, TrustsTheTestCaOnlyWhenGiven) {
  const std::string feed = receiver_->base_url() + "/feed";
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
  EXPECT_THAT(refused.error(), HasSubstr("certificate"));
}

TEST_F(HttpsTlsTest, NeverLeavesHttpsOnARedirect) {
  auto plain = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(plain, nullptr);
  plain->respond({.status = 200, .headers = {}, .body = "anyone on the path"}, "/feed");
  receiver_->respond({.status = 302, .headers = {{"Location", plain->base_url() + "/feed"}}, .body = ""}, "/moved");
  // A hop on https first: the refusal holds anywhere in the chain.
  receiver_->respond({.status = 301, .headers = {{"Location", "/moved"}}, .body = ""}, "/old");
  auto http = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = ca_});
  ASSERT_TRUE(http.has_value());
  for (const std::string_view start : {"/moved", "/old"}) {
    const std::string url = receiver_->base_url() + std::string(start);
    auto response = http->get(url);
    ASSERT_FALSE(response.has_value()) << start << ": status " << response->status();
    EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): redirect to a URL that is not https "
                                            "refused ({}/feed)",
                                            url, plain->base_url()));
  }
  EXPECT_TRUE(plain->requests().empty());

  // A request that starts on http may still move to https.
  receiver_->respond({.status = 200, .headers = {}, .body = "secure"}, "/feed");
  plain->respond({.status = 302, .headers = {{"Location", receiver_->base_url() + "/feed"}}, .body = ""}, "/up");
  auto upgraded = http->get(plain->base_url() + "/up");
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error();
  EXPECT_EQ(std::move(*upgraded).read_body(), "secure");
}

}  // namespace
}  // namespace brivon::platform
