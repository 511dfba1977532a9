// What the WinHTTP client does where a Windows version refuses one of its settings: the proxy
// access type (before Windows 8.1) and the TLS 1.3 flag (before Windows 11). Wine accepts both,
// so the system's answers are played here.
#ifdef _WIN32
#include "platform/win32/https_session.hpp"

#include "platform/https_client.hpp"
#include "tests/crash_report/receiver/receiver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brivon::platform::win32 {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bit flags of the secure protocols, combined with | where both are offered.
constexpr DWORD TLS_1_2 = 0x00000800;
constexpr DWORD TLS_1_3 = 0x00002000;

// open_session tries the automatic-proxy access type first and, on any refusal, the default-proxy
// one; when both are refused the error carries the second refusal's code, ERROR_NOT_ENOUGH_MEMORY,
// in hexadecimal.
TEST(WinHttpSessionTest, TheUsersProxySettingsWithTheMachinesWhereTheSystemRefusesThem) {
  // Never used as a real handle, only compared with what open_session returns.
  const auto fake = reinterpret_cast<HINTERNET>(std::uintptr_t{0x1234});
  struct Case {
    std::string name;
    std::vector<DWORD> refusals;  // the error of each call in turn; 0 opens the session
    std::vector<DWORD> tried;
    std::string error;  // empty: the session opens
  };
  const std::vector<Case> cases = {
      {"accepted", {0}, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}, ""},
      {"unknown access type",
       {ERROR_INVALID_PARAMETER, 0},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       ""},
      {"refused otherwise",
       {ERROR_NOT_SUPPORTED, 0},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       ""},
      {"both refused: the second refusal is the error",
       {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       "WinHttpOpen: "},
  };
  for (const auto& c : cases) {
    std::vector<DWORD> tried;
    const auto opened = open_session([&](DWORD access) -> HINTERNET {
      // The answer for this call is chosen by how many calls came before; at() throws when
      // open_session makes more calls than the case lists, which fails the test.
      const DWORD refusal = c.refusals.at(tried.size());
      tried.push_back(access);
      // Set as WinHttpOpen would set it, so that open_session reads the refusal through
      // GetLastError.
      SetLastError(refusal);
      return refusal == 0 ? fake : nullptr;
    });
    EXPECT_THAT(tried, ElementsAreArray(c.tried)) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error();
      EXPECT_EQ(*opened, fake) << c.name;
    } else {
      ASSERT_FALSE(opened.has_value()) << c.name;
      EXPECT_THAT(opened.error(), StartsWith(c.error)) << c.name;
      EXPECT_THAT(opened.error(), HasSubstr("(0x00000008)")) << c.name;
    }
  }
}

// restrict_secure_protocols offers TLS 1.2 and 1.3 together, then TLS 1.2 alone, and returns the
// set that was accepted; when neither is accepted the error carries ERROR_INVALID_PARAMETER's
// code.
TEST(WinHttpSessionTest, TlsOneTwoAtLeastOrAnError) {
  struct Case {
    std::string name;
    std::vector<BOOL> answers;  // of each call in turn
    std::vector<DWORD> tried;
    DWORD set;  // 0: an error
  };
  const std::vector<Case> cases = {
      {"both known", {TRUE}, {TLS_1_2 | TLS_1_3}, TLS_1_2 | TLS_1_3},
      {"TLS 1.3 unknown", {FALSE, TRUE}, {TLS_1_2 | TLS_1_3, TLS_1_2}, TLS_1_2},
      {"nothing accepted", {FALSE, FALSE}, {TLS_1_2 | TLS_1_3, TLS_1_2}, 0},
  };
  for (const auto& c : cases) {
    std::vector<DWORD> tried;
    const auto restricted = restrict_secure_protocols([&](DWORD protocols) {
      const BOOL answer = c.answers.at(tried.size());
      tried.push_back(protocols);
      // Each refusal is reported through the last error, as WinHttpSetOption does.
      SetLastError(answer ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
      return answer;
    });
    EXPECT_THAT(tried, ElementsAreArray(c.tried)) << c.name;
    if (c.set != 0) {
      ASSERT_TRUE(restricted.has_value()) << c.name << ": " << restricted.error();
      EXPECT_EQ(*restricted, c.set) << c.name;
    } else {
      ASSERT_FALSE(restricted.has_value()) << c.name;
      EXPECT_THAT(restricted.error(), StartsWith("could not restrict the secure protocols to TLS 1.2: ")) << c.name;
      EXPECT_THAT(restricted.error(), HasSubstr("0x00000057")) << c.name;
    }
  }
}

// What HttpsClient::create asks of WinHTTP, watched (and refused where a case says so) on the
// way to WinHTTP's own calls; a client it makes must then work.
TEST(WinHttpSessionTest, CreateOpensAnAsynchronousSessionWithTheUsersProxyAndTlsOneTwoAtLeast) {
  // replace_session_calls installs watched versions of WinHttpOpen and WinHttpSetOption for create
  // to use and returns the ones it replaced; the watched calls refuse where a case says so and
  // otherwise pass on to WinHTTP, so a client that is made has a real session.
  auto receiver = brivon::testing::LoopbackReceiver::start();
  if (!receiver) GTEST_SKIP() << "no loopback receiver in this build";
  receiver->respond({.status = 200, .headers = {}, .body = "made"}, "/feed");
  struct Case {
    std::string name;
    std::vector<DWORD> open_refusals;  // the error of each WinHttpOpen in turn; 0 goes through
    std::vector<DWORD> protocol_refusals;  // likewise for each setting of the secure protocols
    std::vector<DWORD> accesses;
    std::vector<DWORD> protocols;
    std::string error;  // empty: the client is made
  };
  const std::vector<Case> cases = {
      {"accepted", {0}, {0}, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}, {TLS_1_2 | TLS_1_3}, ""},
      {"before Windows 8.1",
       {ERROR_INVALID_PARAMETER, 0},
       {0},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       {TLS_1_2 | TLS_1_3},
       ""},
      {"before Windows 11",
       {0},
       {ERROR_INVALID_PARAMETER, 0},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
       {TLS_1_2 | TLS_1_3, TLS_1_2},
       ""},
      {"no TLS 1.2",
       {0},
       {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
       {TLS_1_2 | TLS_1_3, TLS_1_2},
       "could not restrict the secure protocols to TLS 1.2: "},
      {"no session",
       {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY},
       {},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       {},
       "WinHttpOpen: "},
  };
  for (const auto& c : cases) {
    std::vector<DWORD> accesses;
    std::vector<DWORD> flags;
    std::vector<DWORD> protocols;
    SessionCalls watched;
    // Records every access type and open flag before refusing or passing on.
    watched.open = [&](LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD open_flags) -> HINTERNET {
      const DWORD refusal = c.open_refusals.at(accesses.size());
      accesses.push_back(access);
      flags.push_back(open_flags);
      if (refusal != 0) {
        SetLastError(refusal);
        return nullptr;
      }
      return WinHttpOpen(agent, access, proxy, bypass, open_flags);
    };
    watched.set_option = [&](HINTERNET session, DWORD option, LPVOID buffer, DWORD length) -> BOOL {
      // Only the secure-protocols option is watched; every other option goes straight to WinHTTP.
      if (option != WINHTTP_OPTION_SECURE_PROTOCOLS) return WinHttpSetOption(session, option, buffer, length);
      const DWORD refusal = c.protocol_refusals.at(protocols.size());
      // For this option the buffer holds a DWORD of protocol flags.
      protocols.push_back(*static_cast<const DWORD*>(buffer));
      if (refusal != 0) {
        SetLastError(refusal);
        return FALSE;
      }
      return WinHttpSetOption(session, option, buffer, length);
    };
    // The lambdas capture this iteration's vectors by reference, so the previous calls go back in
    // at once after create, before any assertion can return with the watched ones still installed.
    const SessionCalls before = replace_session_calls(std::move(watched));
    auto made = HttpsClient::create(HttpsClientOptions{.timeout = std::chrono::seconds(10), .extra_ca_file = {}});
    replace_session_calls(before);
    EXPECT_THAT(accesses, ElementsAreArray(c.accesses)) << c.name;
    // Every WinHttpOpen is asked for an asynchronous session.
    EXPECT_THAT(flags, ::testing::Each(static_cast<DWORD>(WINHTTP_FLAG_ASYNC))) << c.name;
    // In the "no session" case this stays empty: the protocols are never set without a session.
    EXPECT_THAT(protocols, ElementsAreArray(c.protocols)) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(made.has_value()) << c.name;
      EXPECT_THAT(made.error(), StartsWith(c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error();
    auto response = made->get(receiver->base_url() + "/feed");
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error();
    EXPECT_EQ(std::move(*response).read_body(), "made") << c.name;
  }
}

// winhttp_error_text turns a WinHTTP error code and, for a secure failure, the callback's
// certificate flags into text; only the cancel code may say "cancelled".
TEST(WinHttpSessionTest, ErrorTextsSayWhatHappened) {
  struct Case {
    DWORD code;
    DWORD secure_failure;
    std::string text;  // a part of it
  };
  const std::vector<Case> cases = {
      {ERROR_WINHTTP_TIMEOUT, 0, "operation timed out"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, 0, "request cancelled"},
      // A handle that is not valid (any more) is a fault, never taken for a cancel.
      {ERROR_INVALID_HANDLE, 0, "(0x00000006)"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       "the server's certificate is not trusted: it is signed by an unknown certificate authority (0x00002F8F)"},
      {ERROR_WINHTTP_SECURE_FAILURE,
       WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "not trusted: it does not name the host, it has expired or is not yet valid"},
      {ERROR_WINHTTP_SECURE_FAILURE, 0, "the server's certificate or the connection was refused"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, "the handshake failed or the server's certificate was refused"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, "the server's certificate is signed by an unknown certificate authority"},
  };
  for (const auto& c : cases) {
    const std::string text = winhttp_error_text(c.code, c.secure_failure);
    EXPECT_THAT(text, HasSubstr(c.text)) << c.code;
    if (c.code != ERROR_WINHTTP_OPERATION_CANCELLED) {
      EXPECT_THAT(text, ::testing::Not(HasSubstr("cancelled"))) << c.code;
    }
  }
}

}  // namespace
}  // namespace brivon::platform::win32
#endif
