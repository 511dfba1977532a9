// Serving the largest embedded asset: the provider's Get (lookup, decoding through 4,096-byte
// buffers into a growing buffer) against one-shot decoding of the same stream by the Brotli
// library into a buffer of the right size. Their ratio is the provider's overhead.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "src/config/assets.hpp"

namespace {

using brivon::config::EmbeddedAsset;
using brivon::config::EmbeddedAssetProvider;

struct Largest {
  const EmbeddedAsset* asset = nullptr;
  std::size_t decoded_size = 0;
};

// The asset with the most decoded bytes (the shared script module in a real build).
Largest largest_asset(const EmbeddedAssetProvider& provider) {
  Largest largest;
  for (const EmbeddedAsset& asset : provider.entries()) {
    const auto decoded = provider.decoded(asset.key);
    if (decoded && decoded->size() > largest.decoded_size) largest = {&asset, decoded->size()};
  }
  return largest;
}

void BM_ProviderGetLargest(benchmark::State& state) {
  const EmbeddedAssetProvider provider(brivon::config::compiled_asset_set());
  const Largest largest = largest_asset(provider);
  if (largest.asset == nullptr) {
    state.SkipWithError("no front end was embedded (ui/dist was empty at build time)");
    return;
  }
  for (auto _ : state) {
    auto asset = provider.get(largest.asset->key);
    benchmark::DoNotOptimize(asset);
  }
  state.SetLabel(std::string(largest.asset->key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest.decoded_size));
}
BENCHMARK(BM_ProviderGetLargest);

void BM_LibraryDecodeLargest(benchmark::State& state) {
  const EmbeddedAssetProvider provider(brivon::config::compiled_asset_set());
  const Largest largest = largest_asset(provider);
  if (largest.asset == nullptr) {
    state.SkipWithError("no front end was embedded (ui/dist was empty at build time)");
    return;
  }
  for (auto _ : state) {
    std::vector<std::uint8_t> out(largest.decoded_size);
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(largest.asset->compressed.size(), largest.asset->compressed.data(),
                                                &size, out.data());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(largest.asset->key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest.decoded_size));
}
BENCHMARK(BM_LibraryDecodeLargest);

void BM_LookupMiss(benchmark::State& state) {
  const auto set = brivon::config::compiled_asset_set();
  for (auto _ : state) {
    benchmark::DoNotOptimize(brivon::config::find_asset(set, "/INDEX.HTML"));
  }
}
BENCHMARK(BM_LookupMiss);

}  // namespace
