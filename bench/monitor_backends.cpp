// Listing the monitors through the dispatch and both back ends over the simulated display
// hardware: with the hardware's delays off it shows our own cost per monitor (enumeration, ids,
// handles, the WMI worker thread); with them on, the time a user waits for a list.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "platform/linux/simulated_displays.hpp"
#include "src/monitor/ddc.hpp"
#include "src/monitor/monitor.hpp"
#include "src/monitor/wmi.hpp"

namespace {

using namespace brivon;
using platform::simulated::Options;
using platform::simulated::SimulatedDisplays;

// One built-in panel and `externals` external monitors, each on its own display.
Options machine_with(std::size_t externals) {
  Options options;
  options.timing = platform::simulated::Timing::none();
  options.inventory.displays.clear();
  for (std::size_t i = 0; i < externals; ++i) {
    std::u16string adapter = u"\\\\.\\DISPLAY";
    std::u16string path = u"\\\\?\\DISPLAY#DELA0B7#5&1f8e2d6&0&UID";
    for (const char c : std::to_string(i + 1)) {
      adapter.push_back(static_cast<char16_t>(c));
    }
    for (const char c : std::to_string(4353 + i)) {
      path.push_back(static_cast<char16_t>(c));
    }
    path += u"#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    options.inventory.displays.push_back(platform::simulated::SimulatedDisplay{
        adapter, path, u"Dell U2720Q (DisplayPort)", std::nullopt, platform::Rect{},
        {platform::simulated::SimulatedMonitor{u"DELL U2720Q", 40, 100, std::nullopt}}});
  }
  options.inventory.panels.resize(1);
  return options;
}

void list_over(benchmark::State& state, Options options, std::size_t expected) {
  SimulatedDisplays hardware(std::move(options));
  monitor::ddc::DdcBackend ddc(hardware);
  monitor::wmi::WmiBackend wmi(hardware);
  const monitor::Backends backends{wmi, ddc};
  for (auto _ : state) {
    auto listed = monitor::list_monitors(backends);
    if (!listed || listed->size() != expected) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(expected));
}

// Arg: external monitors besides the panel.
void BM_ListMonitorsDelaysOff(benchmark::State& state) {
  const auto externals = static_cast<std::size_t>(state.range(0));
  list_over(state, machine_with(externals), externals + 1);
}
BENCHMARK(BM_ListMonitorsDelaysOff)->Arg(0)->Arg(3)->Arg(15)->UseRealTime();

// The default inventory (a panel and three listed external monitors) at DDC/CI speed.
void BM_ListMonitorsDelaysOn(benchmark::State& state) {
  Options options;
  list_over(state, std::move(options), 4);
}
BENCHMARK(BM_ListMonitorsDelaysOn)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
