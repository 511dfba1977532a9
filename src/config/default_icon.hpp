#pragma once
// The 32 x 32 image of icons/icon.ico, decoded when the program is built.
#include <cstddef>
#include <cstdint>
#include <span>

namespace brivon::config {

inline constexpr std::size_t DEFAULT_ICON_SIZE = 32;

// RGBA, rows from the top, 4,096 bytes in read-only data.
[[nodiscard]] std::span<const std::uint8_t, DEFAULT_ICON_SIZE * DEFAULT_ICON_SIZE * 4> default_icon_rgba();

}  // namespace brivon::config
