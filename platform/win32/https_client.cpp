// The HTTPS layer over WinHTTP (synchronous mode). WinHTTP's timeouts are per step, so each
// step gets what is left of the whole request's time, which keeps the body inside the limit.
// Certificates are verified by WinHTTP against the system store; redirects are WinHTTP's own
// (at most ten, never from HTTPS to HTTP).
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "platform/https_client.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform {

struct HttpsClient::Impl {
  HttpsClientOptions options;
  HINTERNET session = nullptr;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  HINTERNET current = nullptr;  // the request in progress, closed by cancel()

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

void set_timeouts(HINTERNET handle, Clock::time_point deadline) {
  const int left = remaining_ms(deadline);
  WinHttpSetTimeouts(handle, left, left, left, left);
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

 private:
  HINTERNET handle_;
};

// Registers the request so that cancel() can close it; whichever side takes it closes it.
class CurrentRequest {
 public:
  CurrentRequest(HttpsClient::Impl& client, HINTERNET request) : client_(client) {
    std::lock_guard lock(client_.mutex);
    client_.current = request;
  }
  CurrentRequest(const CurrentRequest&) = delete;
  CurrentRequest& operator=(const CurrentRequest&) = delete;
  ~CurrentRequest() {
    std::lock_guard lock(client_.mutex);
    if (client_.current != nullptr) WinHttpCloseHandle(client_.current);
    client_.current = nullptr;
  }

 private:
  HttpsClient::Impl& client_;
};

std::expected<HttpsResponse, std::string> perform(HttpsClient::Impl& client, std::string_view url, const wchar_t* verb,
                                                  const std::string* body, const HttpsRequestOptions& options) {
  const std::string url_text(url);
  auto fail = [&url_text](const std::string& text) {
    return std::unexpected(fmt::format("error sending request for url ({}): {}", url_text, text));
  };
  if (client.cancelled.load()) return fail("request cancelled");
  const auto deadline = Clock::now() + client.options.timeout;

  std::wstring wide_url = win32::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return fail("invalid URL: " + winhttp_error_text(GetLastError()));
  }
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  set_timeouts(client.session, deadline);
  Handle connection(WinHttpConnect(client.session, host.c_str(), parts.nPort, 0));
  if (connection.get() == nullptr) return fail(winhttp_error_text(GetLastError()));
  HINTERNET raw_request = WinHttpOpenRequest(connection.get(), verb, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (raw_request == nullptr) return fail(winhttp_error_text(GetLastError()));
  CurrentRequest current(client, raw_request);
  HINTERNET request = raw_request;
  set_timeouts(request, deadline);

  DWORD redirects = 10;
  WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects));
  if (secure && !client.options.extra_ca_file.empty()) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
  }

  std::wstring headers;
  headers += L"Accept: */*\r\n";
  for (const auto& header : options.headers) headers += win32::to_wide(header.name + ": " + header.value + "\r\n");
  const void* data = body != nullptr ? body->data() : WINHTTP_NO_REQUEST_DATA;
  const DWORD length = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
  if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L), const_cast<void*>(data), length, length,
                          0)) {
    return fail(winhttp_error_text(GetLastError()));
  }
  set_timeouts(request, deadline);
  if (!WinHttpReceiveResponse(request, nullptr)) return fail(winhttp_error_text(GetLastError()));
  if (secure && !client.options.extra_ca_file.empty() && !signed_by_extra_ca(request, client.options.extra_ca_file)) {
    return fail("the server's certificate is not trusted");
  }

  DWORD status = 0;
  DWORD size = sizeof(status);
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (size > 0 && WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                      raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
  } else {
    raw.clear();
  }
  std::string final_url = url_text;
  size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  if (size > 0) {
    std::wstring effective(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryOption(request, WINHTTP_OPTION_URL, effective.data(), &size)) {
      effective.resize(size / sizeof(wchar_t));
      while (!effective.empty() && effective.back() == L'\0') effective.pop_back();
      final_url = win32::to_utf8(effective);
    }
  }

  std::string content;
  std::optional<std::string> body_error;
  std::string buffer(16 * 1024, '\0');
  while (content.size() < options.max_body_bytes) {
    if (Clock::now() >= deadline) {
      body_error = "error decoding response body: operation timed out";
      break;
    }
    set_timeouts(request, deadline);
    const std::size_t want = std::min(buffer.size(), options.max_body_bytes - content.size());
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(want), &read)) {
      body_error = "error decoding response body: " + winhttp_error_text(GetLastError());
      break;
    }
    if (read == 0) break;
    content.append(buffer.data(), read);
  }
  return HttpsResponse(std::move(final_url), static_cast<int>(status), parse_raw_headers(win32::to_utf8(raw)),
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
  if (impl_->current != nullptr) {
    WinHttpCloseHandle(impl_->current);
    impl_->current = nullptr;
  }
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
