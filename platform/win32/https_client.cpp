// The HTTPS layer over WinHTTP (synchronous mode). WinHTTP's time-outs bound single steps and
// its own redirects would each get them afresh, so the client follows redirects itself, gives
// every step what is left of the whole request's time, and a timer stops the request when that
// time is up, redirects and body included. Certificates are verified by WinHTTP against the
// system store; at most ten redirects, never from HTTPS to HTTP.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "platform/https_client.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform {

namespace {
class Exchange;
}  // namespace

struct HttpsClient::Impl {
  HttpsClientOptions options;
  HINTERNET session = nullptr;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  Exchange* active = nullptr;  // the request in progress, stopped by cancel()

  ~Impl() {
    if (session != nullptr) WinHttpCloseHandle(session);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

std::string winhttp_error_text(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return "operation timed out";
  if (code == ERROR_WINHTTP_REDIRECT_FAILED) return "too many redirects";
  if (code == ERROR_WINHTTP_OPERATION_CANCELLED || code == ERROR_INVALID_HANDLE) return "request cancelled";
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                          FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer),
                                      0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    message = win32::to_utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
  }
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", message, code);
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 1 : static_cast<int>(left);
}

// The receive time-out bounds each read; waiting for the response headers has a time-out of its
// own (90 s by default, none at all in Wine) that WinHttpSetTimeouts leaves alone.
void set_timeouts(HINTERNET handle, Clock::time_point deadline) {
  const int left = remaining_ms(deadline);
  WinHttpSetTimeouts(handle, left, left, left, left);
  DWORD response = static_cast<DWORD>(left);
  WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof(response));
}

// Test CA support: the server's certificate must be signed by the given CA. WinHTTP still
// checks the name and the validity period.
bool signed_by_extra_ca(HINTERNET request, const std::filesystem::path& ca_file) {
  std::ifstream in(ca_file, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  DWORD der_size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &der_size, nullptr, nullptr)) {
    return false;
  }
  std::string der(der_size, '\0');
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &der_size, nullptr, nullptr)) {
    return false;
  }
  PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), der_size);
  if (ca == nullptr) return false;
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof(server);
  bool ok = false;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) && server != nullptr) {
    ok = CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                           const_cast<CERT_CONTEXT*>(server), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(ca), 0, nullptr) != FALSE;
    CertFreeCertificateContext(server);
  }
  CertFreeCertificateContext(ca);
  return ok;
}

std::vector<HttpHeader> parse_raw_headers(std::string_view raw) {
  std::vector<HttpHeader> headers;
  std::size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    auto end = raw.find("\r\n", start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view line = raw.substr(start, end - start);
    start = end + 2;
    if (first) {  // the status line
      first = false;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
  }
  return headers;
}

class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  [[nodiscard]] HINTERNET get() const { return handle_; }
  HINTERNET release() {
    HINTERNET handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HINTERNET handle) {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_;
};

// The request handle of the hop in progress, shared with cancel() and with the deadline timer.
// Closing it is how a blocking WinHTTP call on another thread is made to return; whichever side
// closes it takes it, so it is closed once, and the first reason to stop is the one reported.
class Exchange {
 public:
  enum class Stop : std::uint8_t { None, Cancelled, Expired };

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { stop(Stop::None); }

  // Takes the hop's request, closing the previous hop's; false (and the handle closed) once stopped.
  bool adopt(HINTERNET request) {
    std::lock_guard lock(mutex_);
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
    if (stop_ != Stop::None) {
      WinHttpCloseHandle(request);
      return false;
    }
    request_ = request;
    return true;
  }

  // Closes the request; `why` is remembered unless an earlier reason was.
  void stop(Stop why) {
    std::lock_guard lock(mutex_);
    if (stop_ == Stop::None) stop_ = why;
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

  [[nodiscard]] HINTERNET request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

  [[nodiscard]] Stop stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

 private:
  std::mutex mutex_;
  HINTERNET request_ = nullptr;
  Stop stop_ = Stop::None;
};

void CALLBACK on_deadline(PVOID exchange, BOOLEAN) {
  static_cast<Exchange*>(exchange)->stop(Exchange::Stop::Expired);
}

// Stops the exchange when the whole request's time is up, wherever it is: connecting, waiting for
// an answer, between redirects or reading the body. WinHTTP's own time-outs bound single steps.
class DeadlineTimer {
 public:
  DeadlineTimer(Exchange& exchange, Clock::time_point deadline) {
    const auto due = static_cast<DWORD>(remaining_ms(deadline));
    if (!CreateTimerQueueTimer(&timer_, nullptr, on_deadline, &exchange, due, 0, WT_EXECUTEONLYONCE)) {
      timer_ = nullptr;  // the per-step time-outs, each set to what is left, still bound it
    }
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;
  // Waits for a callback that is running, so the exchange outlives it.
  ~DeadlineTimer() {
    if (timer_ != nullptr) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
  }

 private:
  HANDLE timer_ = nullptr;
};

// Lets cancel() reach the exchange in progress.
class ActiveExchange {
 public:
  ActiveExchange(HttpsClient::Impl& client, Exchange& exchange) : client_(client) {
    std::lock_guard lock(client_.mutex);
    client_.active = &exchange;
  }
  ActiveExchange(const ActiveExchange&) = delete;
  ActiveExchange& operator=(const ActiveExchange&) = delete;
  ~ActiveExchange() {
    std::lock_guard lock(client_.mutex);
    client_.active = nullptr;
  }

 private:
  HttpsClient::Impl& client_;
};

struct UrlParts {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;
};

std::optional<UrlParts> crack_url(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    return std::nullopt;
  }
  UrlParts result;
  result.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  result.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  result.port = parts.nPort;
  result.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  result.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (const auto fragment = result.target.find(L'#'); fragment != std::wstring::npos) result.target.resize(fragment);
  if (result.target.empty()) result.target = L"/";
  return result;
}

// The Location of a redirect resolved against the URL that answered it.
std::optional<std::wstring> resolve_location(const std::wstring& base, const std::wstring& location) {
  DWORD size = 8 * 1024;  // far beyond any URL a server may redirect to
  std::wstring combined(size, L'\0');
  if (UrlCombineW(base.c_str(), location.c_str(), combined.data(), &size, 0) != S_OK) return std::nullopt;
  combined.resize(size);
  return combined;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

bool is_followed_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int MAX_REDIRECTS = 10;

// Redirects are followed here rather than by WinHTTP, so that every hop gets only what is left of
// the request's time. As curl does: 303, and 301 or 302 after a POST, continue as a GET without
// the body; 307 and 308 repeat the request as it was. A redirect from HTTPS to HTTP is not
// followed: that answer is the final one.
std::expected<HttpsResponse, std::string> perform(HttpsClient::Impl& client, std::string_view url, const wchar_t* verb,
                                                  const std::string* body, const HttpsRequestOptions& options) {
  const std::string url_text(url);
  auto fail = [&url_text](const std::string& text) {
    return std::unexpected(fmt::format("error sending request for url ({}): {}", url_text, text));
  };
  if (client.cancelled.load()) return fail("request cancelled");
  const auto deadline = Clock::now() + client.options.timeout;

  // Declared first so that it is closed last, after the request that belongs to it.
  Handle connection;
  Exchange exchange;
  ActiveExchange active(client, exchange);
  if (client.cancelled.load()) return fail("request cancelled");
  DeadlineTimer timer(exchange, deadline);
  // The text of a failed call: the reason the exchange was stopped, if it was.
  auto call_error = [&exchange](DWORD code) -> std::string {
    switch (exchange.stopped()) {
      case Exchange::Stop::Expired: return "operation timed out";
      case Exchange::Stop::Cancelled: return "request cancelled";
      case Exchange::Stop::None: break;
    }
    return winhttp_error_text(code);
  };

  std::wstring headers;
  headers += L"Accept: */*\r\n";
  for (const auto& header : options.headers) headers += win32::to_wide(header.name + ": " + header.value + "\r\n");

  std::wstring current_url = win32::to_wide(url);
  std::wstring method = verb;
  const std::string* payload = body;
  HINTERNET request = nullptr;
  DWORD status = 0;
  for (int redirects = 0;; ++redirects) {
    const auto parts = crack_url(current_url);
    if (!parts) return fail("invalid URL: " + winhttp_error_text(GetLastError()));
    if (Clock::now() >= deadline) return fail("operation timed out");

    set_timeouts(client.session, deadline);
    Handle hop_connection(WinHttpConnect(client.session, parts->host.c_str(), parts->port, 0));
    if (hop_connection.get() == nullptr) return fail(call_error(GetLastError()));
    HINTERNET opened = WinHttpOpenRequest(hop_connection.get(), method.c_str(), parts->target.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts->secure ? WINHTTP_FLAG_SECURE : 0);
    if (opened == nullptr) return fail(call_error(GetLastError()));
    if (!exchange.adopt(opened)) return fail(call_error(ERROR_WINHTTP_OPERATION_CANCELLED));
    connection.reset(hop_connection.release());
    request = opened;
    set_timeouts(request, deadline);
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));
    if (parts->secure && !client.options.extra_ca_file.empty()) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }

    const void* data = payload != nullptr ? payload->data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD length = payload != nullptr ? static_cast<DWORD>(payload->size()) : 0;
    if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L), const_cast<void*>(data), length,
                            length, 0)) {
      return fail(call_error(GetLastError()));
    }
    set_timeouts(request, deadline);
    if (!WinHttpReceiveResponse(request, nullptr)) return fail(call_error(GetLastError()));
    if (parts->secure && !client.options.extra_ca_file.empty() &&
        !signed_by_extra_ca(request, client.options.extra_ca_file)) {
      return fail("the server's certificate is not trusted");
    }

    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      // Without a status nothing can be said about the answer; taking it as 0 would pass it on.
      return fail("could not read the response status: " + call_error(GetLastError()));
    }
    // Wine reads a status line such as "HTTP/1.1 abc" as status 0.
    if (status < 100 || status > 999) return fail(fmt::format("invalid response status {}", status));
    if (!is_followed_redirect(status)) break;
    const auto location = query_header(request, WINHTTP_QUERY_LOCATION);
    if (!location || location->empty()) break;
    const auto next = resolve_location(current_url, *location);
    if (!next) return fail("invalid redirect location: " + win32::to_utf8(*location));
    const auto next_parts = crack_url(*next);
    if (!next_parts) return fail("invalid redirect location: " + win32::to_utf8(*location));
    if (parts->secure && !next_parts->secure) break;
    if (redirects == MAX_REDIRECTS) return fail("too many redirects");
    if (status == 303 || ((status == 301 || status == 302) && method == L"POST")) {
      method = L"GET";
      payload = nullptr;
    }
    current_url = *next;
  }

  std::wstring raw = query_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(std::wstring());
  while (!raw.empty() && raw.back() == L'\0') raw.pop_back();

  std::string content;
  std::optional<std::string> body_error;
  std::string buffer(16 * 1024, '\0');
  while (content.size() < options.max_body_bytes) {
    if (Clock::now() >= deadline) {
      body_error = "error decoding response body: operation timed out";
      break;
    }
    HINTERNET reading = exchange.request();
    if (reading == nullptr) {
      body_error = "error decoding response body: " + call_error(ERROR_WINHTTP_OPERATION_CANCELLED);
      break;
    }
    set_timeouts(reading, deadline);
    const std::size_t want = std::min(buffer.size(), options.max_body_bytes - content.size());
    DWORD read = 0;
    if (!WinHttpReadData(reading, buffer.data(), static_cast<DWORD>(want), &read)) {
      body_error = "error decoding response body: " + call_error(GetLastError());
      break;
    }
    if (read == 0) break;
    content.append(buffer.data(), read);
  }
  return HttpsResponse(win32::to_utf8(current_url), static_cast<int>(status), parse_raw_headers(win32::to_utf8(raw)),
                       std::move(content), std::move(body_error));
}

}  // namespace

std::expected<HttpsClient, std::string> HttpsClient::create(HttpsClientOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (impl->session == nullptr) return std::unexpected("WinHttpOpen: " + winhttp_error_text(GetLastError()));
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  WinHttpSetOption(impl->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  return HttpsClient(std::move(impl));
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

void HttpsClient::cancel() {
  if (!impl_) return;
  impl_->cancelled.store(true);
  std::lock_guard lock(impl_->mutex);
  if (impl_->active != nullptr) impl_->active->stop(Exchange::Stop::Cancelled);
}

std::expected<HttpsResponse, std::string> HttpsClient::get(std::string_view url, const HttpsRequestOptions& request) {
  return perform(*impl_, url, L"GET", nullptr, request);
}

std::expected<HttpsResponse, std::string> HttpsClient::post(std::string_view url, std::string_view body,
                                                            const HttpsRequestOptions& request) {
  const std::string owned(body);
  return perform(*impl_, url, L"POST", &owned, request);
}

}  // namespace brivon::platform
