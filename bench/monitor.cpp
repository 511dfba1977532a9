// Costs of the monitor records and ids: the hash of one identifying text, twin numbering over a
// typical large setup and the JSON answer of a listing.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "src/monitor/monitor.hpp"

namespace {

using brivon::monitor::Monitor;

void BM_ShortId(benchmark::State& state) {
  const std::string text = "\\\\?\\display#del4123#5&2f9ad0b&0&uid4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}|dell u2720q|0";
  for (auto _ : state) {
    benchmark::DoNotOptimize(brivon::monitor::short_id(text));
  }
}
BENCHMARK(BM_ShortId);

void BM_MakeIdsUnique16(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(brivon::monitor::short_id(fmt::format("display-{}", i % 5)));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(brivon::monitor::make_ids_unique(ids));
  }
}
BENCHMARK(BM_MakeIdsUnique16);

void BM_SerializeMonitors16(benchmark::State& state) {
  std::vector<Monitor> monitors;
  for (int i = 0; i < 16; ++i) {
    monitors.push_back(Monitor{fmt::format("ddc:{}", brivon::monitor::short_id(std::to_string(i))),
                               fmt::format("DELL U2720Q ({})", i), static_cast<std::uint16_t>(i * 5), 100});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(brivon::monitor::serialize_monitors(monitors));
  }
}
BENCHMARK(BM_SerializeMonitors16);

}  // namespace
