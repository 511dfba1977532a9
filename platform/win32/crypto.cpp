#include "platform/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#ifndef BCRYPT_SHA256_ALG_HANDLE
// The algorithm pseudo-handle of bcrypt.h (Windows 10 SDK); MinGW's header does not have it.
#define BCRYPT_SHA256_ALG_HANDLE (reinterpret_cast<BCRYPT_ALG_HANDLE>(static_cast<ULONG_PTR>(0x00000041)))
#endif

namespace brivon::platform::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  // The pseudo-handle needs no opening (Windows 10 and later).
  BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()),
             digest.data(), static_cast<ULONG>(digest.size()));
  return digest;
}

bool random_bytes(std::span<std::uint8_t> out) {
  return BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace brivon::platform::crypto
