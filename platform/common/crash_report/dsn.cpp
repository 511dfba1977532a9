// DSN parsing: {scheme}://{public_key}[:{secret_key}]@{host}[:{port}][/{path}]/{project_id}
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/crash_report.hpp"

namespace brivon::platform::crash_report {
namespace {

// True only for a non-empty run of ASCII letters, digits and underscores; both keys must pass it.
bool is_word(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts either a bracketed literal such as "[::1]", whose inside may hold only hex digits,
// colons and dots, or a plain name of letters, digits, '-', '.' and '_'; "[]" fails the size
// check.
bool is_host_text(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
    });
  }
  return std::ranges::all_of(host, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected("DSN has no scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return std::unexpected(fmt::format("unsupported DSN scheme \"{}\"", dsn.scheme));
  }
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  const auto first_slash = rest.find('/');
  if (at == std::string_view::npos || (first_slash != std::string_view::npos && first_slash < at)) {
    return std::unexpected("DSN has no public key");
  }
  std::string_view keys = rest.substr(0, at);
  rest = rest.substr(at + 1);
  // The split is at the first colon: "abc:def" gives public key "abc" and secret "def", while
  // "abc:" fails because an empty secret is not a word.
  if (const auto colon = keys.find(':'); colon != std::string_view::npos) {
    dsn.secret_key = std::string(keys.substr(colon + 1));
    keys = keys.substr(0, colon);
    if (!is_word(dsn.secret_key)) return std::unexpected("invalid DSN secret key");
  }
  if (keys.empty()) return std::unexpected("DSN has no public key");
  if (!is_word(keys)) return std::unexpected("invalid DSN public key");
  dsn.public_key = std::string(keys);

  // Everything up to the first '/' after the '@' is host and optional port; the path keeps its
  // leading slash.
  const auto authority_end = rest.find('/');
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  std::string_view host = authority;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // Taking the last colon only when it lies after any ']' keeps IPv6 colons in the host:
  // "[::1]:9000" yields port "9000", while "[::1]" has no port.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    // The five-digit limit is checked before stoul, so the conversion cannot overflow, and 0
    // through 65535 pass.
    if (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
      return std::unexpected(fmt::format("invalid DSN port \"{}\"", port));
    }
    dsn.port = std::string(port);
  }
  if (host.empty()) return std::unexpected("DSN has no host");
  if (!is_host_text(host)) return std::unexpected(fmt::format("invalid DSN host \"{}\"", host));
  dsn.host = std::string(host);
  // A host such as "o42.example.com" yields org_id "42"; "oa.example.com", "o.x" or a host without
  // a dot leaves it empty.
  if (const auto dot = host.find('.'); host.front() == 'o' && dot != std::string_view::npos &&
                                       is_digits(host.substr(1, dot - 1))) {
    dsn.org_id = std::string(host.substr(1, dot - 1));
  }

  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are trimmed first, so "/sub/42/" still yields project "42" and prefix "sub";
  // a path of only slashes leaves nothing and is rejected.
  const auto last_slash = path.rfind('/');
  if (path.empty() || last_slash == std::string_view::npos) return std::unexpected("DSN has no project id");
  const std::string_view project = path.substr(last_slash + 1);
  if (!is_digits(project)) return std::unexpected(fmt::format("invalid DSN project id \"{}\"", project));
  dsn.project_id = std::string(project);
  std::string_view prefix = path.substr(0, last_slash);
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  // The kept prefix is placed inside the envelope URL, so query and fragment markers are refused
  // in it.
  if (prefix.find('?') != std::string_view::npos || prefix.find('#') != std::string_view::npos) {
    return std::unexpected("invalid DSN path");
  }
  dsn.path = std::string(prefix);
  return dsn;
}

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  if (!path.empty()) url += "/" + path;
  url += "/api/" + project_id + "/envelope/";
  return url;
}

// The secret is appended only when the DSN carried one, so key-only DSNs send just version, key
// and client.
std::string Dsn::auth_header() const {
  std::string header = fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}/{}", public_key,
                                   SDK_NAME, SDK_VERSION);
  if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
  return header;
}

}  // namespace brivon::platform::crash_report
