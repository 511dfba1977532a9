#include "src/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/idna.hpp"
#include "src/support/text.hpp"

// The parts of the URL Standard's basic URL parser that decide whether an https URL parses:
// input clean-up, the scheme state, the special authority states, credentials, the host state
// with the host parser (percent-decoding, UTS #46 through the platform, forbidden domain code
// points, IPv4 in its decimal, octal and hexadecimal forms, IPv6) and the port state. For a
// special scheme nothing after the authority can fail, so the path, query and fragment are not
// parsed. The input is handled as UTF-8 bytes: every delimiter is ASCII, and the host is
// decoded to code points before domain processing.
namespace brivon::url {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x1F || u == 0x7F) return true;  // C0 controls and DELETE
  switch (c) {
    case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values beyond 32 bits are kept saturated: any of them fails later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(saturated, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

bool is_valid_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// The IPv6 parser, reduced to its failure decisions.
bool is_valid_ipv6(std::string_view input) {
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      if (compress) return false;
      ++p;
      compress = ++piece_index;
      continue;
    }
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<int> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return false;
          ++p;
        }
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    ++piece_index;
  }
  return compress.has_value() || piece_index == 8;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Domain to ASCII with beStrict false: UTS #46 with CheckHyphens and VerifyDnsLength off. An
// ASCII domain without an ACE label comes out of UTS #46 merely lower-cased, so it skips ICU.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  std::string result;
  const bool ascii = std::ranges::all_of(utf8_domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && std::ranges::none_of(split_on_dots(utf8_domain), starts_with_ace_prefix)) {
    result.reserve(utf8_domain.size());
    for (char c : utf8_domain) result.push_back(ascii_lower(c));
  } else {
    const auto processed = platform::idna::to_ascii(support::utf8_to_utf16(utf8_domain));
    if (!processed) return std::nullopt;
    constexpr std::uint32_t ignored = platform::idna::EMPTY_LABEL | platform::idna::LABEL_TOO_LONG |
                                      platform::idna::DOMAIN_NAME_TOO_LONG | platform::idna::LEADING_HYPHEN |
                                      platform::idna::TRAILING_HYPHEN | platform::idna::HYPHEN_3_4;
    if ((processed->errors & ~ignored) != 0) return std::nullopt;
    for (char16_t unit : processed->ascii) {
      if (unit >= 0x80) return std::nullopt;
      result.push_back(static_cast<char>(unit));
    }
  }
  if (result.empty() || std::ranges::any_of(result, is_forbidden_domain_code_point)) return std::nullopt;
  return result;
}

// The host parser for a special scheme, reduced to success or failure.
bool is_valid_host(std::string_view input) {
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return is_valid_ipv6(input.substr(1, input.size() - 2));
  }
  // Percent-decoding may produce bytes that are not UTF-8; decoding turns them into U+FFFD,
  // which UTS #46 disallows.
  const auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return false;
  if (ends_in_a_number(*ascii)) return is_valid_ipv4(*ascii);
  return true;
}

bool is_valid_port(std::string_view digits) {
  if (!std::ranges::all_of(digits, is_ascii_digit)) return false;
  const auto significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  if (significant.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : significant) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value <= 65535;
}

std::string clean_input(std::string_view text) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  // The Standard parses scalar values; an ill-formed byte stands for U+FFFD.
  if (!support::is_valid_utf8(out)) out = support::utf16_to_utf8(support::utf8_to_utf16(out));
  return out;
}

}  // namespace

bool is_https_url(std::string_view text) {
  const std::string input = clean_input(text);

  // Scheme start and scheme states; without a base URL anything but "scheme:" fails.
  if (input.empty() || !is_ascii_alpha(input[0])) return false;
  std::size_t p = 1;
  while (p < input.size() && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.')) {
    ++p;
  }
  if (p == input.size() || input[p] != ':') return false;
  std::string scheme;
  for (std::size_t i = 0; i < p; ++i) scheme.push_back(ascii_lower(input[i]));
  if (scheme != "https") return false;
  ++p;

  // Special authority slashes and ignore-slashes states: any run of slashes and backslashes,
  // none included.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // Authority state: credentials end at the last "@" before the first delimiter.
  const std::size_t end = std::min(input.find_first_of("/?#\\", p), input.size());
  std::string_view authority = std::string_view(input).substr(p, end - p);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }

  // Host state: a ":" outside brackets starts the port.
  bool inside_brackets = false;
  std::size_t colon = 0;
  for (; colon < authority.size(); ++colon) {
    const char c = authority[colon];
    if (c == ':' && !inside_brackets) break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() || !is_valid_host(host)) return false;
  if (colon < authority.size() && !is_valid_port(authority.substr(colon + 1))) return false;
  return true;
}

}  // namespace brivon::url
