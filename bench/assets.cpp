// Serving the largest embedded asset: the provider's Get (lookup, then decoding straight into a
// buffer of the stored decoded length) against one-shot decoding of the same stream by the Brotli
// library into a buffer of the right size. Their ratio is the provider's overhead; GetToDirectRatio
// times the two alternately in one loop, so a loaded machine slows both alike, and reports it.
#include <chrono>
#include <optional>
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

// The library's one-shot decoder into a buffer of the right size: the least any reader pays.
std::optional<std::vector<std::uint8_t>> direct_decode(const EmbeddedAsset& asset) {
  std::vector<std::uint8_t> out(asset.decoded_size);
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) return std::nullopt;
  return out;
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
    auto decoded = direct_decode(*largest);
    benchmark::DoNotOptimize(decoded);
    if (!decoded) {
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
  bool get_first = true;
  for (auto _ : state) {
    // Each is timed with the release of its buffer, so that both start from the same allocator
    // state (what one leaves allocated or trimmed would otherwise decide the other's page
    // faults), and the order alternates.
    bool ok = true;
    for (int half = 0; half < 2; ++half) {
      const auto start = Clock::now();
      if ((half == 0) == get_first) {
        {
          auto asset = provider.get(largest->key);
          benchmark::DoNotOptimize(asset);
          ok = ok && asset.has_value();
        }
        get_time += Clock::now() - start;
      } else {
        {
          auto decoded = direct_decode(*largest);
          benchmark::DoNotOptimize(decoded);
          ok = ok && decoded.has_value();
        }
        direct_time += Clock::now() - start;
      }
    }
    get_first = !get_first;
    if (!ok) {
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
