#include "src/config/brotli_decoder.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace brivon::config {
namespace {

constexpr std::size_t BUFFER_SIZE = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> output;
  output.reserve(stream.size());
  std::array<std::uint8_t, BUFFER_SIZE> in_buffer{};
  std::array<std::uint8_t, BUFFER_SIZE> out_buffer{};
  std::size_t consumed = 0;  // bytes of `stream` moved into the input buffer so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer.data();

  for (;;) {
    if (available_in == 0 && consumed < stream.size()) {
      const std::size_t chunk = std::min(BUFFER_SIZE, stream.size() - consumed);
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(consumed), chunk, in_buffer.begin());
      consumed += chunk;
      available_in = chunk;
      next_in = in_buffer.data();
    }
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    output.insert(output.end(), out_buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not the stream that was stored.
        if (available_in != 0 || consumed != stream.size()) return std::nullopt;
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace brivon::config
