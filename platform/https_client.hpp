#pragma once
// A blocking HTTP(S) client: GET and POST with a timeout that covers the whole exchange, the
// body included; redirects followed (at most ten), though a request that starts on https
// follows none to a URL that is not https ("redirect to a URL that is not https refused");
// certificates always verified against the system's store. Every failure is an error text.
// Implementations: libcurl (Linux), WinHTTP (Windows), each with the system's proxy settings.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivon::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpsClientOptions {
  // Covers connecting, sending, waiting and reading the body.
  std::chrono::milliseconds timeout{30'000};
  // For tests only: one more CA certificate (PEM file) to trust besides the system store.
  // The program never sets it.
  std::filesystem::path extra_ca_file;
};

struct HttpsRequestOptions {
  std::vector<HttpHeader> headers;
  // The body reader stops after this many bytes; no more than this is ever read.
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
};

// The final response (after redirects). The body holds at most the request's max_body_bytes.
class HttpsResponse {
 public:
  HttpsResponse(std::string url, int status, std::vector<HttpHeader> headers, std::string body,
                std::optional<std::string> body_error)
      : url_(std::move(url)), status_(status), headers_(std::move(headers)), body_(std::move(body)),
        body_error_(std::move(body_error)) {}

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const std::vector<HttpHeader>& headers() const { return headers_; }
  // The first header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // An error text for a status from 400 to 599, success otherwise.
  [[nodiscard]] std::expected<void, std::string> error_for_status() const;
  // The body read up to the limit, or the error that stopped reading it (a timeout, a reset).
  [[nodiscard]] std::expected<std::string, std::string> read_body() &&;
  [[nodiscard]] const std::string& body() const { return body_; }

 private:
  std::string url_;
  int status_;
  std::vector<HttpHeader> headers_;
  std::string body_;
  std::optional<std::string> body_error_;
};

// "HTTP status client error (404 Not Found) for url (...)" and its server-error form.
[[nodiscard]] std::string status_error_text(int status, std::string_view url);

class HttpsClient {
 public:
  [[nodiscard]] static std::expected<HttpsClient, std::string> create(HttpsClientOptions options = {});

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  [[nodiscard]] std::expected<HttpsResponse, std::string> get(std::string_view url,
                                                              const HttpsRequestOptions& request = {});
  [[nodiscard]] std::expected<HttpsResponse, std::string> post(std::string_view url, std::string_view body,
                                                               const HttpsRequestOptions& request = {});

  // Makes a request that is in progress on another thread fail soon with "request cancelled";
  // later requests of this client fail at once.
  void cancel();

  struct Impl;

 private:
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivon::platform
