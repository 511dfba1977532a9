/*
 * Converts between 16-byte UUIDs and text, and makes version-4 UUIDs. parse_uuid picks the form by
 * the text's length alone and strips the braces or the URN prefix. parse_digits then packs the hex
 * digits two per byte, high nibble first, and uuid_to_string undoes that packing.
 */
#include "src/support/uuid.hpp"

namespace brivon::support {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens exactly where `hyphens` says (positions in the text).
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid uuid{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In the 36-character form, hyphens sit at text offsets 8, 13, 18 and 23, after digit groups
    // of 8, 4, 4 and 4.
    const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0 || digit >= 32) return std::nullopt;
    // An even digit fills the high nibble and the next one the low nibble, so "a1" becomes the
    // byte 0xA1.
    uuid[digit / 2] = static_cast<std::uint8_t>(uuid[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return uuid;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view URN = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with(URN)) return std::nullopt;
      return parse_digits(text.substr(URN.size()), true);
    default:
      return std::nullopt;
  }
}

std::string uuid_to_string(const Uuid& uuid) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // A hyphen goes before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(DIGITS[uuid[i] >> 4]);
    out.push_back(DIGITS[uuid[i] & 0x0F]);
  }
  return out;
}

std::optional<Uuid> new_uuid_v4(const RandomSource& random) {
  Uuid uuid{};
  if (!random(uuid)) {
    return std::nullopt;
  }
  // The low nibble of byte 6 is kept and the high nibble becomes 4, so 0xFF becomes 0x4F. In byte
  // 8 the low six bits are kept and the top two become 10, so 0xFF becomes 0xBF.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace brivon::support
