#pragma once
// Unicode services of the platform: full default lower-casing and the White_Space property.
// Linux uses the system's ICU; Windows the ICU that ships with Windows 10 (icu.dll).
#include <optional>
#include <string>
#include <string_view>

namespace brivon::platform::unicode {

// Full default (root locale) lower-case mapping of UTF-16 text, with multi-character
// mappings and the final-sigma rule. Empty optional when the service is unavailable.
[[nodiscard]] std::optional<std::u16string> to_lower(std::u16string_view text);

// Whether a code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point);

}  // namespace brivon::platform::unicode
