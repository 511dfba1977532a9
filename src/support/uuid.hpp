#pragma once
// UUIDs (RFC 9562): parsing of the usual text forms, version-4 generation and the lower-case
// hyphenated form.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brivon::support {

using Uuid = std::array<std::uint8_t, 16>;

// Accepts, with hexadecimal digits in either case: 32 digits; the 36-character 8-4-4-4-12 form;
// that form in braces; "urn:uuid:" (lower case) followed by it. Any 128-bit value is accepted.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
[[nodiscard]] std::string uuid_to_string(const Uuid& uuid);

// Fills a buffer from a random source; false when the source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// A version-4 UUID: 122 random bits, version bits 0100, variant bits 10. Nothing when the random
// source failed.
[[nodiscard]] std::optional<Uuid> new_uuid_v4(const RandomSource& random);

}  // namespace brivon::support
