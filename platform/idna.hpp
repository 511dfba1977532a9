#pragma once
// Internationalised domain names: UTS #46 ToASCII with nontransitional processing, the Bidi and
// ContextJ checks on and the STD3 ASCII rules off, which is how the URL Standard maps a host.
// The caller decides which of the reported errors count (the URL Standard ignores the hyphen
// and DNS length rules). Linux uses the system's ICU; Windows the ICU that ships with Windows 10.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivon::platform::idna {

// The errors UTS #46 processing can report, one bit each.
enum Error : std::uint32_t {
  EMPTY_LABEL = 0x1,
  LABEL_TOO_LONG = 0x2,
  DOMAIN_NAME_TOO_LONG = 0x4,
  LEADING_HYPHEN = 0x8,
  TRAILING_HYPHEN = 0x10,
  HYPHEN_3_4 = 0x20,
  LEADING_COMBINING_MARK = 0x40,
  DISALLOWED = 0x80,
  PUNYCODE = 0x100,
  LABEL_HAS_DOT = 0x200,
  INVALID_ACE_LABEL = 0x400,
  BIDI = 0x800,
  CONTEXTJ = 0x1000,
  CONTEXTO_PUNCTUATION = 0x2000,
  CONTEXTO_DIGITS = 0x4000,
};

struct ToAsciiResult {
  std::u16string ascii;      // the processed domain (meaningful only without errors)
  std::uint32_t errors = 0;  // a set of Error bits
};

// UTS #46 ToASCII of a whole domain name (labels separated by any of the dots UTS #46 maps to
// U+002E). Empty when the IDNA service itself is unavailable or failed.
[[nodiscard]] std::optional<ToAsciiResult> to_ascii(std::u16string_view domain);

}  // namespace brivon::platform::idna
