#pragma once
// Whole-stream Brotli (RFC 7932) decoding.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brivon::config {

// Decodes one complete stream through 4,096-byte input and output buffers into a new buffer
// (initial capacity: the compressed length). Nothing when the stream is damaged, truncated or
// followed by extra bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace brivon::config
