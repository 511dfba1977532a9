#pragma once
// Hashing and the system's cryptographic random source.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brivon::platform::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of a byte sequence, in the digest's standard byte order.
[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// Fills `out` from the system's cryptographic random source. False when the source failed.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

}  // namespace brivon::platform::crypto
