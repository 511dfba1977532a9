#pragma once
// Text helpers: UTF-16 decoding, UTF-8 checks, trimming of Unicode White_Space and full
// default lower-casing (with multi-character mappings and the final-sigma rule).
#include <string>
#include <string_view>

namespace brivon::support {

// Appends the UTF-8 form of one code point (which must not be a surrogate).
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; every invalid sequence becomes U+FFFD.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The text without the White_Space code points at both ends.
[[nodiscard]] std::string trim_white_space(std::string_view text);

// The full default lower-case mapping of the text, never ASCII-only. Falls back to ASCII
// lower-casing only when the platform's Unicode service is missing (Windows without ICU), and
// then warns once, at the first text that has letters beyond ASCII: their monitor ids differ
// from those of full lower-casing, so their saved brightness no longer applies.
[[nodiscard]] std::string to_lower(std::string_view text);

// For tests: the next fallback to ASCII-only lower-casing warns again.
void rearm_ascii_lower_casing_warning();

}  // namespace brivon::support
