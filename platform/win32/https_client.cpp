// The HTTPS layer over WinHTTP in asynchronous mode. Every call on a request handle starts an
// operation and returns; WinHTTP reports its end to a status callback, and the requesting thread
// waits for that report with what is left of the whole request's time. When the time is up, or
// cancel() is called, the request handle is closed: in asynchronous mode that is how WinHTTP
// cancels, and since no call on the handle ever blocks, no handle is closed while another thread
// is inside a call on it (calls and the close are serialized by the request's own lock).
//
// WinHTTP's own redirects would each get a new set of time-outs, so the client follows redirects
// itself, at most ten; a request that starts on https follows none to a URL that is not https.
// Certificates are verified by WinHTTP against the system store. The session takes the user's
// proxy settings and speaks TLS 1.2 or 1.3 only.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/https_client.hpp"
#include "platform/win32/https_session.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform {

namespace {
class Request;
}  // namespace

struct HttpsClient::Impl {
  HttpsClientOptions options;
  HINTERNET session = nullptr;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  Request* active = nullptr;  // the request in progress, stopped by cancel()

  ~Impl() {
    if (session != nullptr) WinHttpCloseHandle(session);
  }
};

namespace win32 {

namespace {
std::mutex session_calls_mutex;
SessionCalls session_calls;  // empty: WinHTTP's own
std::atomic<std::int64_t> step_timeout_extra_ms{0};
}  // namespace

SessionCalls replace_session_calls(SessionCalls calls) {
  std::lock_guard lock(session_calls_mutex);
  std::swap(session_calls, calls);
  return calls;
}

void set_step_timeout_extra(std::chrono::milliseconds extra) {
  step_timeout_extra_ms.store(extra.count());
}

std::expected<HINTERNET, std::string> open_session(const std::function<HINTERNET(DWORD access)>& open) {
  HINTERNET session = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
  if (session != nullptr) return session;
  // Before Windows 8.1 the access type is unknown (an invalid parameter). Whatever the refusal,
  // the machine-wide setting is the one older systems have, and no weaker.
  session = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
  if (session == nullptr) return std::unexpected("WinHttpOpen: " + winhttp_error_text(GetLastError()));
  return session;
}

std::expected<DWORD, std::string> restrict_secure_protocols(const std::function<BOOL(DWORD protocols)>& set) {
  constexpr DWORD TLS_1_2 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  constexpr DWORD TLS_1_3 = 0x00002000;  // WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, unknown before Windows 11
  if (set(TLS_1_2 | TLS_1_3)) return TLS_1_2 | TLS_1_3;
  if (set(TLS_1_2)) return TLS_1_2;
  return std::unexpected("could not restrict the secure protocols to TLS 1.2: " + winhttp_error_text(GetLastError()));
}

namespace {

std::string secure_failure_text(DWORD flags) {
  struct Reason {
    DWORD flag;
    const char* text;
  };
  static constexpr Reason REASONS[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "it is signed by an unknown certificate authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "it does not name the host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "it has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "it was revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "its revocation could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "it is invalid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "it is not meant for a server"},
  };
  std::string reasons;
  for (const auto& reason : REASONS) {
    if ((flags & reason.flag) != 0) reasons += (reasons.empty() ? "" : ", ") + std::string(reason.text);
  }
  if (!reasons.empty()) return "the server's certificate is not trusted: " + reasons;
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) != 0) return "the TLS connection failed";
  return {};
}

}  // namespace

std::string winhttp_error_text(DWORD code, DWORD secure_failure) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return "operation timed out";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "too many redirects";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "request cancelled";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      if (auto reasons = secure_failure_text(secure_failure); !reasons.empty()) {
        return fmt::format("{} (0x{:08X})", reasons, code);
      }
      break;
    default: break;
  }
  // WinHTTP's certificate errors, in words of ours: its message table does not say "certificate"
  // for all of them, and Wine has none. Wine reports every refused certificate as a secure
  // channel error.
  const char* own = nullptr;
  switch (code) {
    case ERROR_WINHTTP_SECURE_INVALID_CA: own = "the server's certificate is signed by an unknown certificate authority"; break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: own = "the server's certificate does not name the host"; break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: own = "the server's certificate has expired or is not yet valid"; break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: own = "the server's certificate was revoked"; break;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: own = "the server's certificate's revocation could not be checked"; break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT: own = "the server's certificate is invalid"; break;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: own = "the server's certificate is not meant for a server"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: own = "TLS failure: the server's certificate or the connection was refused"; break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      own = "TLS failure: the handshake failed or the server's certificate was refused";
      break;
    default: break;
  }
  if (own != nullptr) return fmt::format("{} (0x{:08X})", own, code);
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                          FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer),
                                      0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    message = to_utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
  }
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", message, code);
}

}  // namespace win32

namespace {

using Clock = std::chrono::steady_clock;
using win32::winhttp_error_text;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 1 : static_cast<int>(left);
}

// WinHTTP's own time-outs bound its single steps, including those it still finishes in the
// background after a request was closed; each is set to what is left of the whole request's.
// Waiting for the response headers has a time-out of its own (90 s by default, none at all in
// Wine) that WinHttpSetTimeouts leaves alone. A failure here costs only these inner bounds.
void set_timeouts(HINTERNET handle, Clock::time_point deadline) {
  const int left = static_cast<int>(std::min<std::int64_t>(
      std::int64_t{remaining_ms(deadline)} + win32::step_timeout_extra_ms.load(), std::numeric_limits<int>::max()));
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
  ~Handle() { reset(nullptr); }
  [[nodiscard]] HINTERNET get() const { return handle_; }
  void reset(HINTERNET handle) {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_;
};

enum class Stop : std::uint8_t { None, Cancelled, Expired };

// One request handle, shared by the requesting thread and WinHTTP's status callback (through the
// handle's context value). It holds what WinHTTP may still use after the handle was closed: the
// body being sent and the buffer being read into. Each side holds a reference; WinHTTP's ends
// with WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, the handle's last callback, and the last one to
// let go frees the request.
class Request {
 public:
  // How an operation ended: completed, failed with an error code, or stopped by the request's
  // deadline or by cancel().
  struct Outcome {
    enum class Kind : std::uint8_t { Completed, Failed, Stopped } kind;
    DWORD value;  // the bytes read, or the error code
    Stop stop;
  };

  Request(std::string payload, std::wstring headers) : payload_(std::move(payload)), headers_(std::move(headers)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Takes the opened handle and hands WinHTTP its reference. False, and the handle closed, if
  // the request was stopped before or the context cannot be set.
  bool adopt(HINTERNET handle) {
    std::lock_guard lock(handle_mutex_);
    if (stop_ != Stop::None) {
      WinHttpCloseHandle(handle);
      return false;
    }
    references_.fetch_add(1);
    auto context = reinterpret_cast<DWORD_PTR>(this);
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      const DWORD error = GetLastError();
      references_.fetch_sub(1);  // without a context no callback will come for this request
      WinHttpCloseHandle(handle);
      SetLastError(error);
      return false;
    }
    handle_ = handle;
    return true;
  }

  // Runs `call` with the handle under the request's lock, unless the handle was closed; for the
  // calls that answer at once (options, headers). False if closed.
  template <typename Call>
  bool with_handle(Call&& call) {
    std::lock_guard lock(handle_mutex_);
    if (handle_ == nullptr) return false;
    call(handle_);
    return true;
  }

  // Starts an asynchronous operation with `call(handle)` and waits for its end until `deadline`;
  // at the deadline the request is closed.
  template <typename Call>
  Outcome run(Call&& call, Clock::time_point deadline) {
    {
      std::lock_guard state(state_mutex_);
      done_ = false;
    }
    {
      std::lock_guard lock(handle_mutex_);
      if (handle_ == nullptr) return Outcome{Outcome::Kind::Stopped, 0, stop_};
      // The callback may run on this thread before the call returns; it takes only state_mutex_.
      if (!call(handle_)) return Outcome{Outcome::Kind::Failed, GetLastError(), Stop::None};
    }
    std::unique_lock state(state_mutex_);
    const bool ended = changed_.wait_until(state, deadline, [&] { return done_ || stopped_; });
    if (!ended) {
      state.unlock();
      close(Stop::Expired);
      state.lock();
    }
    if (stopped_) {
      std::lock_guard lock(handle_mutex_);
      return Outcome{Outcome::Kind::Stopped, 0, stop_};
    }
    if (failed_) return Outcome{Outcome::Kind::Failed, error_, Stop::None};
    return Outcome{Outcome::Kind::Completed, bytes_, Stop::None};
  }

  // Closes the handle, once; `why` is remembered unless an earlier reason was. A stop before the
  // handle exists keeps it from being adopted.
  void close(Stop why) {
    {
      std::lock_guard lock(handle_mutex_);
      if (stop_ == Stop::None) stop_ = why;
      if (handle_ != nullptr) WinHttpCloseHandle(handle_);
      handle_ = nullptr;
    }
    if (why != Stop::None) {
      std::lock_guard state(state_mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  // Why the request was stopped, if it was.
  [[nodiscard]] Stop stop_reason() {
    std::lock_guard lock(handle_mutex_);
    return stop_;
  }

  [[nodiscard]] DWORD secure_failure() {
    std::lock_guard state(state_mutex_);
    return secure_failure_;
  }

  const std::string& payload() const { return payload_; }
  const std::wstring& headers() const { return headers_; }
  char* buffer() { return buffer_.data(); }
  [[nodiscard]] std::size_t buffer_size() const { return buffer_.size(); }

  void release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // From the status callback, on any thread.
  void on_status(DWORD status, void* information, DWORD length) {
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: finish(false, 0); break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: finish(false, length); break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        finish(true, static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError);
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
        std::lock_guard state(state_mutex_);
        secure_failure_ |= *static_cast<const DWORD*>(information);
        break;
      }
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: release(); break;
      default: break;
    }
  }

 private:
  ~Request() = default;

  // Notifies under the lock: once it is released the requesting thread may go on and let the
  // request go, so nothing of it may be touched after that.
  void finish(bool failed, DWORD value) {
    std::lock_guard state(state_mutex_);
    done_ = true;
    failed_ = failed;
    if (failed) {
      error_ = value;
    } else {
      bytes_ = value;
    }
    changed_.notify_all();
  }

  std::atomic<int> references_{1};  // the requesting thread's
  const std::string payload_;
  const std::wstring headers_;
  std::vector<char> buffer_ = std::vector<char>(16 * 1024);

  std::mutex handle_mutex_;  // taken before state_mutex_, never after it
  HINTERNET handle_ = nullptr;
  Stop stop_ = Stop::None;

  std::mutex state_mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  DWORD secure_failure_ = 0;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (context != 0) reinterpret_cast<Request*>(context)->on_status(status, information, length);
}

// The requesting thread's reference to a request, registered with the client for cancel().
// Letting go closes the handle (a no-op once closed) and drops the reference.
class ActiveRequest {
 public:
  ActiveRequest(HttpsClient::Impl& client, Request* request) : client_(client), request_(request) {
    std::lock_guard lock(client_.mutex);
    client_.active = request_;
  }
  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;
  ~ActiveRequest() {
    {
      std::lock_guard lock(client_.mutex);
      client_.active = nullptr;
    }
    request_->close(Stop::None);
    request_->release();
  }
  Request& operator*() const { return *request_; }
  Request* operator->() const { return request_; }

 private:
  HttpsClient::Impl& client_;
  Request* request_;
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

// What one hop's headers said.
struct Answer {
  DWORD status = 0;
  std::optional<std::wstring> location;
  std::wstring raw_headers;
  bool status_read = false;
  DWORD status_error = 0;
  bool certificate_ok = true;
};

// Redirects are followed here rather than by WinHTTP, so that every hop gets only what is left of
// the request's time. As curl does: 303, and 301 or 302 after a POST, continue as a GET without
// the body; 307 and 308 repeat the request as it was. A request that starts on https follows no
// redirect to a URL that is not https (anyone on the path could answer the rest of it): that is
// an error, as with libcurl on Linux.
std::expected<HttpsResponse, std::string> perform(HttpsClient::Impl& client, std::string_view url, const wchar_t* verb,
                                                  const std::string* body, const HttpsRequestOptions& options) {
  const std::string url_text(url);
  auto fail = [&url_text](const std::string& text) {
    return std::unexpected(fmt::format("error sending request for url ({}): {}", url_text, text));
  };
  if (client.cancelled.load()) return fail("request cancelled");
  const auto deadline = Clock::now() + client.options.timeout;

  std::wstring headers;
  headers += L"Accept: */*\r\n";
  for (const auto& header : options.headers) headers += win32::to_wide(header.name + ": " + header.value + "\r\n");

  std::wstring current_url = win32::to_wide(url);
  const bool started_secure = [&] {
    const auto parts = crack_url(current_url);
    return parts && parts->secure;
  }();
  std::wstring method = verb;
  std::string payload = body != nullptr ? *body : std::string();
  bool has_payload = body != nullptr;
  for (int redirects = 0;; ++redirects) {
    const auto parts = crack_url(current_url);
    if (!parts) return fail("invalid URL: " + winhttp_error_text(GetLastError()));
    if (Clock::now() >= deadline) return fail("operation timed out");

    // Declared before the request so that it is closed after it.
    Handle connection(WinHttpConnect(client.session, parts->host.c_str(), parts->port, 0));
    if (connection.get() == nullptr) return fail(winhttp_error_text(GetLastError()));
    ActiveRequest request(client, new Request(has_payload ? payload : std::string(), headers));
    // A cancel() from here on closes this request; one that came before is seen here.
    if (client.cancelled.load()) return fail("request cancelled");
    HINTERNET opened = WinHttpOpenRequest(connection.get(), method.c_str(), parts->target.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts->secure ? WINHTTP_FLAG_SECURE : 0);
    if (opened == nullptr) return fail(winhttp_error_text(GetLastError()));
    if (!request->adopt(opened)) {
      if (client.cancelled.load()) return fail("request cancelled");
      return fail(winhttp_error_text(GetLastError()));
    }

    // Without these two the request would not be what it says: WinHTTP would follow redirects
    // itself (to http as well), or the test CA's check would not be made.
    std::optional<std::string> option_error;
    request->with_handle([&](HINTERNET handle) {
      set_timeouts(handle, deadline);
      DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
      if (!WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects))) {
        option_error = "could not turn off WinHTTP's own redirects: " + winhttp_error_text(GetLastError());
        return;
      }
      if (parts->secure && !client.options.extra_ca_file.empty()) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
          option_error = "could not set the security flags: " + winhttp_error_text(GetLastError());
        }
      }
    });
    if (option_error) return fail(*option_error);

    // The text of a failed operation: the reason it was stopped, or WinHTTP's error.
    auto outcome_error = [&request](const Request::Outcome& outcome) -> std::string {
      if (outcome.kind == Request::Outcome::Kind::Stopped) {
        return outcome.stop == Stop::Expired ? "operation timed out" : "request cancelled";
      }
      return winhttp_error_text(outcome.value, request->secure_failure());
    };

    Request* context = &*request;
    auto sent = request->run(
        [&](HINTERNET handle) {
          const std::string& data = context->payload();
          const auto length = static_cast<DWORD>(data.size());
          return WinHttpSendRequest(handle, context->headers().c_str(), static_cast<DWORD>(-1L),
                                    has_payload ? const_cast<char*>(data.data()) : WINHTTP_NO_REQUEST_DATA,
                                    has_payload ? length : 0, has_payload ? length : 0,
                                    reinterpret_cast<DWORD_PTR>(context));
        },
        deadline);
    if (sent.kind != Request::Outcome::Kind::Completed) return fail(outcome_error(sent));
    request->with_handle([&](HINTERNET handle) { set_timeouts(handle, deadline); });
    auto received = request->run([](HINTERNET handle) { return WinHttpReceiveResponse(handle, nullptr); }, deadline);
    if (received.kind != Request::Outcome::Kind::Completed) return fail(outcome_error(received));

    Answer answer;
    const bool open = request->with_handle([&](HINTERNET handle) {
      if (parts->secure && !client.options.extra_ca_file.empty()) {
        answer.certificate_ok = signed_by_extra_ca(handle, client.options.extra_ca_file);
      }
      DWORD size = sizeof(answer.status);
      answer.status_read = WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                               WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &size,
                                               WINHTTP_NO_HEADER_INDEX) != FALSE;
      if (!answer.status_read) answer.status_error = GetLastError();
      answer.location = query_header(handle, WINHTTP_QUERY_LOCATION);
      answer.raw_headers = query_header(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(std::wstring());
    });
    if (!open) return fail(outcome_error(Request::Outcome{Request::Outcome::Kind::Stopped, 0, request->stop_reason()}));
    if (!answer.certificate_ok) return fail("the server's certificate is not trusted");
    // Without a status nothing can be said about the answer; taking it as 0 would pass it on.
    if (!answer.status_read) return fail("could not read the response status: " + winhttp_error_text(answer.status_error));
    // Wine reads a status line such as "HTTP/1.1 abc" as status 0.
    if (answer.status < 100 || answer.status > 999) return fail(fmt::format("invalid response status {}", answer.status));

    const bool redirect = is_followed_redirect(answer.status) && answer.location && !answer.location->empty();
    if (redirect) {
      const auto next = resolve_location(current_url, *answer.location);
      if (!next) return fail("invalid redirect location: " + win32::to_utf8(*answer.location));
      const auto next_parts = crack_url(*next);
      if (!next_parts) return fail("invalid redirect location: " + win32::to_utf8(*answer.location));
      if (started_secure && !next_parts->secure) {
        return fail(fmt::format("redirect to a URL that is not https refused ({})", win32::to_utf8(*next)));
      }
      if (redirects == MAX_REDIRECTS) return fail("too many redirects");
      if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && method == L"POST")) {
        method = L"GET";
        has_payload = false;
      }
      current_url = *next;
      continue;
    }

    std::wstring& raw = answer.raw_headers;
    while (!raw.empty() && raw.back() == L'\0') raw.pop_back();
    std::string content;
    std::optional<std::string> body_error;
    while (content.size() < options.max_body_bytes) {
      if (Clock::now() >= deadline) {
        body_error = "error decoding response body: operation timed out";
        break;
      }
      const std::size_t want = std::min(context->buffer_size(), options.max_body_bytes - content.size());
      request->with_handle([&](HINTERNET handle) { set_timeouts(handle, deadline); });
      // In asynchronous mode the count of bytes read comes with the completion, not here.
      auto read = request->run(
          [&](HINTERNET handle) {
            return WinHttpReadData(handle, context->buffer(), static_cast<DWORD>(want), nullptr);
          },
          deadline);
      if (read.kind != Request::Outcome::Kind::Completed) {
        body_error = "error decoding response body: " + outcome_error(read);
        break;
      }
      if (read.value == 0) break;
      content.append(context->buffer(), read.value);
    }
    return HttpsResponse(win32::to_utf8(current_url), static_cast<int>(answer.status),
                         parse_raw_headers(win32::to_utf8(raw)), std::move(content), std::move(body_error));
  }
}

}  // namespace

std::expected<HttpsClient, std::string> HttpsClient::create(HttpsClientOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  win32::SessionCalls calls;
  {
    std::lock_guard lock(win32::session_calls_mutex);
    calls = win32::session_calls;
  }
  if (!calls.open) calls.open = WinHttpOpen;
  if (!calls.set_option) calls.set_option = WinHttpSetOption;
  auto session = win32::open_session([&calls](DWORD access) {
    return calls.open(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  });
  if (!session) return std::unexpected(session.error());
  impl->session = *session;
  // Inherited by every handle made from the session later.
  constexpr DWORD notifications =
      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES;
  if (WinHttpSetStatusCallback(impl->session, on_status, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return std::unexpected("WinHttpSetStatusCallback: " + winhttp_error_text(GetLastError()));
  }
  auto restricted = win32::restrict_secure_protocols([&impl, &calls](DWORD protocols) {
    return calls.set_option(impl->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  });
  if (!restricted) return std::unexpected(restricted.error());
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
  if (impl_->active != nullptr) impl_->active->close(Stop::Cancelled);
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
