// The parts of the HTTPS layer that do not depend on the system's client.
#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "platform/https_client.hpp"

namespace brivon::platform {
namespace {

bool equal_ignoring_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace

std::string status_error_text(int status, std::string_view url) {
  const std::string_view kind = status >= 500 ? "server" : "client";
  const std::string_view reason = reason_phrase(status);
  if (reason.empty()) return fmt::format("HTTP status {} error ({}) for url ({})", kind, status, url);
  return fmt::format("HTTP status {} error ({} {}) for url ({})", kind, status, reason, url);
}

std::optional<std::string> HttpsResponse::header(std::string_view name) const {
  for (const auto& header : headers_) {
    if (equal_ignoring_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::expected<void, std::string> HttpsResponse::error_for_status() const {
  if (status_ >= 400 && status_ <= 599) return std::unexpected(status_error_text(status_, url_));
  return {};
}

std::expected<std::string, std::string> HttpsResponse::read_body() && {
  if (body_error_) return std::unexpected(std::move(*body_error_));
  return std::move(body_);
}

}  // namespace brivon::platform
