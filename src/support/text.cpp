/*
 * Converts text between UTF-8 and UTF-16, and trims and lower-cases UTF-8 strings. decode_utf8
 * reads one code point, and for_each_code_point substitutes U+FFFD for each ill-formed part, so
 * the conversions never fail. Callers of for_each_code_point receive each code point with its byte
 * range. to_lower uses the platform's Unicode lower-casing when it answers and otherwise falls
 * back to ASCII letters only, warning once when the text has non-ASCII bytes.
 */
#include "src/support/text.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/unicode.hpp"
#include "src/support/log.hpp"

namespace brivon::support {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

std::atomic<bool> ascii_fallback_warned{false};

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  // U+00E9 is below 0x800, so it takes two bytes: 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) =
  // 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Decodes one code point at `pos`, advancing it; nullopt for an ill-formed sequence (then `pos`
// has moved past the maximal ill-formed subpart, as the Unicode standard recommends).
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos++);
  if (lead < 0x80) {
    return lead;
  }
  int length = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out, since they could only encode ASCII in two bytes (overlong).
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2;
    cp = lead & 0x0F;
    // Narrowed second-byte ranges reject overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < length; ++i) {
    // On a bad continuation byte, pos stays at that byte, so the next call starts there. For
    // example, E2 82 'A' gives one U+FFFD for the two bytes, then 'A'.
    if (pos >= s.size() || byte(pos) < low || byte(pos) > high) {
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(pos++) & 0x3F);
    // Only the first continuation byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
  }
  return cp;
}

template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = decode_utf8(text, pos);
    visit(cp.value_or(REPLACEMENT), start, pos);
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) {
    // Code points above U+FFFF are split into a surrogate pair, the reverse of the joining in
    // utf16_to_utf8.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  });
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Calls decode_utf8 directly, since for_each_code_point would hide errors behind U+FFFD.
    if (!decode_utf8(bytes, pos)) {
      return false;
    }
  }
  return true;
}

std::string trim_white_space(std::string_view text) {
  // first stays at text.size() until a code point that is not white space is found, which also
  // marks the all-white-space case. last is the end byte of the last such code point.
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_code_point(text, [&](char32_t cp, std::size_t start, std::size_t end) {
    if (!platform::unicode::is_white_space(cp)) {
      if (first == text.size()) {
        first = start;
      }
      last = end;
    }
  });
  if (first == text.size()) {
    return {};
  }
  return std::string(text.substr(first, last - first));
}

std::string to_lower(std::string_view text) {
  // The platform call may answer nothing; a result is converted back to UTF-8.
  if (const auto lowered = platform::unicode::to_lower(utf8_to_utf16(text))) {
    return utf16_to_utf8(*lowered);
  }
  const bool beyond_ascii = std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // exchange lets only one caller, across threads, log the warning, and only text with a byte at
  // 0x80 or above triggers it.
  if (beyond_ascii && !ascii_fallback_warned.exchange(true)) {
    log::warn("brivon",
              "full Unicode lower-casing is unavailable (this system has no ICU); only ASCII letters are lower-cased, "
              "so monitors whose names have other letters get other ids and lose their saved brightness");
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Clears the once-only flag so the next non-ASCII fallback warns again.
void rearm_ascii_lower_casing_warning() { ascii_fallback_warned.store(false); }

}  // namespace brivon::support
