// The Brotli reader of the embedded assets: any bytes are a whole stream or nothing, decoded the
// same way every time.
#include <span>

#include "fuzz_support.hpp"
#include "src/config/brotli_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  std::span<const std::uint8_t> stream(data, size);
  auto decoded = config::brotli_decode(stream);
  if (decoded) {
    auto again = config::brotli_decode(stream);
    fuzz::require(again.has_value() && *again == *decoded, "decoding is stable");
  }
  return 0;
}
