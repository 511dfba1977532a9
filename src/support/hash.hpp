#pragma once
// SHA-256 and lower-case hexadecimal.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brivon::support {

// Two lower-case hexadecimal digits per byte, in byte order.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);

// SHA-256 digest of the bytes of a text.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace brivon::support
