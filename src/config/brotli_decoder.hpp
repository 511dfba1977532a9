#pragma once
// Whole-stream Brotli (RFC 7932) decoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brivon::config {

// Decodes one complete stream whose decoded length is known (stored with the stream when it was
// made) straight into a buffer of exactly that length, in one pass over the stream in place.
// Nothing when the stream is damaged, truncated or followed by extra bytes, or when it decodes
// to more or fewer bytes than `decoded_size`.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                                     std::size_t decoded_size);

}  // namespace brivon::config
