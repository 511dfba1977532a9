// A libcurl that refuses one of the request's options: the request is an error and nothing is
// sent, rather than a request without the redirect or certificate rules. The test executable is
// linked with --wrap=curl_easy_setopt, so that the wrapper below stands between the HTTPS
// client and libcurl and can refuse an option.
#ifdef __linux__
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/https_client.hpp"
#include "tests/common/test_support.hpp"
#include "tests/crash_report/receiver/receiver.hpp"

namespace {
// The option to refuse; -1 for none.
std::atomic<int> refused_option{-1};
}  // namespace

extern "C" CURLcode __real_curl_easy_setopt(CURL* curl, CURLoption option, ...);

// Passes every option on as it came, by its type's range, except the refused one.
extern "C" CURLcode __wrap_curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (static_cast<int>(option) == refused_option.load()) return CURLE_NOT_BUILT_IN;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = __real_curl_easy_setopt(curl, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_OFF_T || option >= CURLOPTTYPE_BLOB) {
    result = __real_curl_easy_setopt(curl, option, va_arg(arguments, void*));  // data and function pointers
  } else {
    result = __real_curl_easy_setopt(curl, option, va_arg(arguments, curl_off_t));
  }
  va_end(arguments);
  return result;
}

namespace brivon::platform {
namespace {


TEST(CurlOptionsTest, ARefusedOptionIsAnErrorAndNothingIsSent) {
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  receiver->respond({.status = 200, .headers = {}, .body = "sent anyway"}, "/feed");
  brivon::testing::TempDir folder;
  const auto ca = folder.path() / "ca.pem";  // only named: no request gets as far as reading it
  struct Case {
    CURLoption option;
    std::string name;
  };
  const std::vector<Case> cases = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS"},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
      {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
      {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
      {CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION"},  // a TLS library other than OpenSSL
  };
  auto client = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = ca});
  ASSERT_TRUE(client.has_value());
  const std::string url = receiver->base_url() + "/feed";
  for (const auto& c : cases) {
    refused_option.store(static_cast<int>(c.option));
    auto response = client->get(url);
    refused_option.store(-1);
    ASSERT_FALSE(response.has_value()) << c.name << ": answered " << response->status();
    EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): could not set {}: {}", url, c.name,
                                            curl_easy_strerror(CURLE_NOT_BUILT_IN)));
  }
  EXPECT_TRUE(receiver->requests().empty());
  // The wrapper itself passes everything on: with nothing refused the request goes out (plain
  // http, so the named CA is never loaded).
  auto sent = client->get(url);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(std::move(*sent).read_body(), "sent anyway");
}

}  // namespace
}  // namespace brivon::platform
#endif
