// The Brotli reader of the embedded assets: any bytes are a whole stream of the stated length or
// nothing, decoded the same way every time. An input is the decoded length the asset table would
// store (three bytes, little-endian, of which 18 bits count: the largest asset is far below 256 KiB,
// and a buffer of the stated size is made for every input) followed by the stream.
#include <span>

#include "fuzz_support.hpp"
#include "src/config/brotli_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  if (size < 3) return 0;
  const std::size_t decoded_size = data[0] | (std::size_t{data[1]} << 8) | ((std::size_t{data[2]} & 3) << 16);
  std::span<const std::uint8_t> stream(data + 3, size - 3);
  auto decoded = config::brotli_decode(stream, decoded_size);
  if (decoded) {
    fuzz::require(decoded->size() == decoded_size, "a decoded stream has the stated length");
    auto again = config::brotli_decode(stream, decoded_size);
    fuzz::require(again.has_value() && *again == *decoded, "decoding is stable");
  }
  return 0;
}
