#pragma once
// The choices the WinHTTP client makes where Windows versions differ, apart from the calls
// themselves, so that a system that refuses an option can be tried: the proxy access type, the
// secure protocols, and the error texts.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace brivon::platform::win32 {

// Opens the session with the user's proxy settings and automatic configuration
// (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, Windows 8.1 on); where the system refuses that, with
// the machine-wide WinHTTP proxy setting (WINHTTP_ACCESS_TYPE_DEFAULT_PROXY). `open` makes one
// WinHttpOpen call with the given access type.
[[nodiscard]] std::expected<HINTERNET, std::string> open_session(const std::function<HINTERNET(DWORD access)>& open);

// Restricts the session to TLS 1.2 and 1.3, or to TLS 1.2 alone where the system does not know
// TLS 1.3; answers the protocols set. A refusal of TLS 1.2 alone is an error: the system's
// defaults may still allow older protocols. `set` sets WINHTTP_OPTION_SECURE_PROTOCOLS.
[[nodiscard]] std::expected<DWORD, std::string> restrict_secure_protocols(const std::function<BOOL(DWORD protocols)>& set);

// The WinHTTP calls that HttpsClient::create opens and sets up its session with, as WinHTTP
// declares WinHttpOpen and WinHttpSetOption.
struct SessionCalls {
  std::function<HINTERNET(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags)> open;
  std::function<BOOL(HINTERNET session, DWORD option, LPVOID buffer, DWORD length)> set_option;
};

// For tests, which watch or refuse these calls: the calls that later HttpsClient::create calls
// make instead of WinHTTP's own (empty ones stand for WinHTTP's); answers the ones replaced.
// The program never calls it.
SessionCalls replace_session_calls(SessionCalls calls);

// For tests: WinHTTP's own time-out of each step of a request becomes what is left of the
// request's time plus `extra`, so that only the request's deadline can end it in time. The
// program never calls it.
void set_step_timeout_extra(std::chrono::milliseconds extra);

// The text of a WinHTTP or system error code. For a TLS failure, `secure_failure` holds the
// WINHTTP_CALLBACK_STATUS_FLAG_* reasons WinHTTP reported, if any.
[[nodiscard]] std::string winhttp_error_text(DWORD code, DWORD secure_failure = 0);

}  // namespace brivon::platform::win32
