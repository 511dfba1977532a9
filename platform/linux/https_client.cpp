// The HTTPS layer over libcurl. One easy handle per request; the timeout is curl's whole-
// transfer timeout, so reading the body is covered too. Certificates are verified against the
// system's bundle; a test CA is added to the OpenSSL store beside it, never in its place.
// A request that starts on https only ever follows redirects to https: anyone on the path could
// otherwise answer the rest of it.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <strings.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/https_client.hpp"

namespace brivon::platform {

struct HttpsClient::Impl {
  HttpsClientOptions options;
  std::atomic<bool> cancelled{false};
};

namespace {

constexpr long MAX_REDIRECTS = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpsClient::Impl* client = nullptr;
  std::size_t max_body_bytes = 0;
  std::string body;
  bool limit_reached = false;
  std::vector<HttpHeader> headers;
  CURL* curl = nullptr;
  // The headers of the final response (not a 1xx, not a redirect that curl follows) are in.
  bool final_headers = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::size_t room = transfer->max_body_bytes - transfer->body.size();
  if (bytes > room) {
    transfer->body.append(data, room);
    transfer->limit_reached = true;
    return CURL_WRITEFUNC_ERROR;  // stop reading: the caller asked for no more than this
  }
  transfer->body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or a 100 Continue): keep only the final headers.
    transfer->headers.clear();
    transfer->final_headers = false;
    return bytes;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool redirect = status >= 300 && status < 400 && std::ranges::any_of(transfer->headers, [](const HttpHeader& h) {
      return h.name.size() == 8 && strncasecmp(h.name.c_str(), "location", 8) == 0;
    });
    transfer->final_headers = status >= 200 && !redirect;
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  transfer->headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->client->cancelled.load() ? 1 : 0;
}

CURLcode add_extra_ca(CURL*, void* ssl_context, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

bool starts_with_https(std::string_view url) {
  return url.size() >= 8 && strncasecmp(url.data(), "https://", 8) == 0;
}

// Sets the options of one request in turn; after the first that libcurl refuses, sets no more
// and keeps that refusal as the error.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* curl) : curl_(curl) {}

  template <typename Value>
  void set(CURLoption option, const char* name, Value value) {
    if (error_) return;
    if (const CURLcode code = curl_easy_setopt(curl_, option, value); code != CURLE_OK) {
      error_ = fmt::format("could not set {}: {}", name, curl_easy_strerror(code));
    }
  }

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

 private:
  CURL* curl_;
  std::optional<std::string> error_;
};

std::string failure_text(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "operation timed out";
    case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
    case CURLE_ABORTED_BY_CALLBACK: return "request cancelled";
    default: break;
  }
  if (detail != nullptr && detail[0] != '\0') return fmt::format("{}: {}", curl_easy_strerror(code), detail);
  return curl_easy_strerror(code);
}

}  // namespace

std::expected<HttpsClient, std::string> HttpsClient::create(HttpsClientOptions options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return HttpsClient(std::move(impl));
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

void HttpsClient::cancel() {
  if (impl_) impl_->cancelled.store(true);
}

namespace {

std::expected<HttpsResponse, std::string> perform(const HttpsClient::Impl& client, std::string_view url,
                                                  const std::string* post_body, const HttpsRequestOptions& request) {
  if (client.cancelled.load()) return std::unexpected(fmt::format("error sending request for url ({}): request cancelled", url));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("could not create an HTTP request handle");
  const std::string url_text(url);
  const std::string extra_ca = client.options.extra_ca_file.string();
  Transfer transfer;
  transfer.client = &client;
  transfer.curl = curl;
  transfer.max_body_bytes = request.max_body_bytes;
  char detail[CURL_ERROR_SIZE] = {};

  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) {
    headers = curl_slist_append(headers, fmt::format("{}: {}", header.name, header.value).c_str());
  }
  if (post_body != nullptr) headers = curl_slist_append(headers, "Expect:");

  const bool secure = starts_with_https(url_text);
  // Every option is checked: a libcurl that refuses one (an older one that lacks it, or one
  // built without it) would otherwise make a request without that restriction, say one that
  // follows a redirect off https or does not verify the certificate.
  OptionSetter options(curl);
  options.set(CURLOPT_URL, "CURLOPT_URL", url_text.c_str());
  options.set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", secure ? "https" : "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
  options.set(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", MAX_REDIRECTS);
  options.set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
  options.set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(client.options.timeout.count()));
  options.set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
  options.set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", detail);
  options.set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_body);
  options.set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &transfer);
  options.set(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", on_header);
  options.set(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", &transfer);
  options.set(CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L);
  options.set(CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", on_progress);
  options.set(CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", &transfer);
  if (headers != nullptr) options.set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headers);
  if (post_body != nullptr) {
    options.set(CURLOPT_POST, "CURLOPT_POST", 1L);
    options.set(CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", post_body->data());
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE", static_cast<curl_off_t>(post_body->size()));
  }
  if (!extra_ca.empty()) {
    options.set(CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION", add_extra_ca);
    options.set(CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA", &extra_ca);
  }
  if (options.error()) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return std::unexpected(fmt::format("error sending request for url ({}): {}", url_text, *options.error()));
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  std::string final_url = effective != nullptr ? effective : url_text;
  long redirects = 0;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  std::optional<std::string> body_error;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && redirects > 0) {
    return std::unexpected(fmt::format("error sending request for url ({}): redirect to a URL that is not https "
                                       "refused ({})",
                                       url_text, final_url));
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.limit_reached)) {
    const std::string text = failure_text(code, detail);
    // A failure once the final response's headers were in belongs to reading the body;
    // earlier, to sending the request.
    if (!transfer.final_headers) {
      return std::unexpected(fmt::format("error sending request for url ({}): {}", url_text, text));
    }
    body_error = fmt::format("error decoding response body: {}", text);
  }
  return HttpsResponse(std::move(final_url), static_cast<int>(status), std::move(transfer.headers),
                       std::move(transfer.body), std::move(body_error));
}

}  // namespace

std::expected<HttpsResponse, std::string> HttpsClient::get(std::string_view url, const HttpsRequestOptions& request) {
  return perform(*impl_, url, nullptr, request);
}

std::expected<HttpsResponse, std::string> HttpsClient::post(std::string_view url, std::string_view body,
                                                            const HttpsRequestOptions& request) {
  const std::string owned(body);
  return perform(*impl_, url, &owned, request);
}

}  // namespace brivon::platform
