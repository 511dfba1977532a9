#include "src/config/brotli_decoder.hpp"

#include <memory>

#include <brotli/decode.h>

namespace brivon::config {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t decoded_size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> output(decoded_size);
  std::uint8_t none = 0;  // somewhere to point at for an empty file
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.empty() ? &none : stream.data();
  std::size_t available_out = output.size();
  std::uint8_t* next_out = output.empty() ? &none : output.data();
  // With all of the input and all of the room the stream needs, one call decodes it all: any
  // other answer (more input: truncated; more room: longer than stored; error) is a damaged stream.
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  // Bytes after the end of the stream, or a stream that ends early, are not what was stored.
  if (available_in != 0 || available_out != 0) return std::nullopt;
  return output;
}

}  // namespace brivon::config
