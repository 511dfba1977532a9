// Serving the largest embedded asset: the provider's Get (lookup, then decoding straight into a
// buffer of the stored decoded length) against one-shot decoding of the same stream by the Brotli
// library into a buffer of the right size. Their ratio is the provider's overhead; GetToDirectRatio
// times the two alternately in one loop, so a loaded machine slows both alike, and reports it.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "src/config/assets.hpp"

namespace {

using brivon::config::EmbeddedAsset;
using brivon::config::EmbeddedAssetProvider;

// The asset with the most decoded bytes (the shared script module in a real build).
const EmbeddedAsset* largest_asset(const EmbeddedAssetProvider& provider) {
  const EmbeddedAsset* largest = nullptr;
  for (const EmbeddedAsset& asset : provider.entries()) {
    if (largest == nullptr || asset.decoded_size > largest->decoded_size) largest = &asset;
  }
  return largest;
}

bool direct_decode(const EmbeddedAsset& asset) {
  std::vector<std::uint8_t> out(asset.decoded_size);
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size, out.data());
  benchmark::DoNotOptimize(out.data());
  benchmark::ClobberMemory();
  return result == BROTLI_DECODER_RESULT_SUCCESS && size == asset.decoded_size;
}

void BM_ProviderGetLargest(benchmark::State& state) {
  const EmbeddedAssetProvider provider(brivon::config::compiled_asset_set());
  const EmbeddedAsset* largest = largest_asset(provider);
  if (largest == nullptr) {
    state.SkipWithError("no front end was embedded (ui/dist was empty at build time)");
    return;
  }
  for (auto _ : state) {
    auto asset = provider.get(largest->key);
    benchmark::DoNotOptimize(asset);
  }
  state.SetLabel(std::string(largest->key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest->decoded_size));
}
BENCHMARK(BM_ProviderGetLargest);

void BM_LibraryDecodeLargest(benchmark::State& state) {
  const EmbeddedAssetProvider provider(brivon::config::compiled_asset_set());
  const EmbeddedAsset* largest = largest_asset(provider);
  if (largest == nullptr) {
    state.SkipWithError("no front end was embedded (ui/dist was empty at build time)");
    return;
  }
  for (auto _ : state) {
    if (!direct_decode(*largest)) {
      state.SkipWithError("the library could not decode the stream");
      return;
    }
  }
  state.SetLabel(std::string(largest->key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest->decoded_size));
}
BENCHMARK(BM_LibraryDecodeLargest);

void BM_GetToDirectRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const EmbeddedAssetProvider provider(brivon::config::compiled_asset_set());
  const EmbeddedAsset* largest = largest_asset(provider);
  if (largest == nullptr) {
    state.SkipWithError("no front end was embedded (ui/dist was empty at build time)");
    return;
  }
  Clock::duration get_time{};
  Clock::duration direct_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto asset = provider.get(largest->key);
    benchmark::DoNotOptimize(asset);
    const auto between = Clock::now();
    const bool decoded = direct_decode(*largest);
    direct_time += Clock::now() - between;
    get_time += between - start;
    if (!asset || !decoded) {
      state.SkipWithError("the largest asset did not decode");
      return;
    }
  }
  state.SetLabel(std::string(largest->key));
  state.counters["get_over_direct"] =
      direct_time.count() > 0 ? static_cast<double>(get_time.count()) / static_cast<double>(direct_time.count()) : 0;
}
BENCHMARK(BM_GetToDirectRatio);

void BM_LookupMiss(benchmark::State& state) {
  const auto set = brivon::config::compiled_asset_set();
  for (auto _ : state) {
    benchmark::DoNotOptimize(brivon::config::find_asset(set, "/INDEX.HTML"));
  }
}
BENCHMARK(BM_LookupMiss);

}  // namespace
