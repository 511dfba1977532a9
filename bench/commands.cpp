// The round trip of a page's list_monitors answered from the monitor cache: name match, state
// look-ups, the operation guard (with reports off and with a trace per call), the copy of the
// cache and the JSON writer, against writing the same list alone.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <typeindex>

#include "src/app_state.hpp"
#include "src/commands.hpp"
#include "src/monitor/monitor.hpp"
#include "src/settings.hpp"
#include "src/telemetry.hpp"

namespace {

namespace fw = brivon::platform::framework;
using brivon::monitor::Monitor;

std::vector<Monitor> four_monitors() {
  return {{"ddc:00112233aabbccdd", "DELL U2720Q", 40, 100},
          {"ddc:00112233aabbccdd-2", "DELL U2720Q", 55, 100},
          {"ddc:8899aabbccddeeff", "LG ULTRAFINE", 120, 255},
          {"wmi:0123456789abcdef", "Built-in display", 70, 100}};
}

class CachedService final : public brivon::monitor::MonitorService {
 public:
  brivon::Result<std::vector<Monitor>> list_monitors() override { return four_monitors(); }
  brivon::Result<std::uint16_t> get_brightness(std::string_view) override { return std::uint16_t{0}; }
  brivon::Status set_brightness(std::string_view, std::uint16_t) override { return {}; }
};

// Only managed state is used by list_monitors.
class StateOnlyApp final : public fw::App {
 public:
  const fw::ApplicationContext& context() const override { return context_; }
  fw::FwResult<std::filesystem::path> app_data_dir() const override { return std::filesystem::path{}; }
  std::shared_ptr<fw::App> handle() override { return {std::shared_ptr<void>{}, this}; }
  std::shared_ptr<fw::Window> get_window(std::string_view) override { return nullptr; }
  fw::FwResult<std::shared_ptr<fw::Window>> build_window(const fw::WindowSettings&) override {
    return std::unexpected("no windows");
  }
  fw::FwStatus emit(std::string_view, std::string) override { return {}; }
  void exit(int) override {}
  fw::FwResult<fw::MenuItem> menu_item(std::string, std::string, bool, std::optional<std::string>) override {
    return std::unexpected("no menus");
  }
  fw::FwResult<fw::Menu> menu(std::vector<fw::MenuItem>) override { return std::unexpected("no menus"); }
  fw::FwStatus build_tray_icon(fw::TrayIconSettings) override { return {}; }
  std::optional<fw::PhysicalPosition> cursor_position() override { return std::nullopt; }
  std::optional<fw::ScreenRect> work_area_near(fw::PhysicalPosition) override { return std::nullopt; }

 protected:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override {
    return states_.try_emplace(type, std::move(value)).second;
  }
  std::shared_ptr<void> state_erased(std::type_index type) const override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  fw::ApplicationContext context_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class NullSpan final : public brivon::telemetry::OperationSpan {
 public:
  void finish(std::string_view status) override { benchmark::DoNotOptimize(status.data()); }
};
class NullSink final : public brivon::telemetry::TelemetrySink {
 public:
  void capture_failure(brivon::telemetry::FailureReport) override {}
  void record_app_start() override {}
  std::unique_ptr<brivon::telemetry::OperationSpan> start_operation(std::string_view, std::string_view) override {
    return std::make_unique<NullSpan>();
  }
};

void dispatch_list_monitors(benchmark::State& bench, bool reports_on) {
  StateOnlyApp app;
  auto state = std::make_shared<brivon::app_state::AppState>("/nonexistent/settings.json",
                                                             std::make_unique<CachedService>(),
                                                             brivon::settings::LoadedSettings{});
  if (!state->monitors()) bench.SkipWithError("cache not filled");
  auto reporting = std::make_shared<brivon::telemetry::Telemetry>();
  reporting->release = "brivon@0.2.1";
  reporting->dsn = "https://public@reports.example.invalid/7";
  reporting->enabled->store(reports_on);
  reporting->sink = std::make_shared<NullSink>();
  app.manage(state);
  app.manage(reporting);

  std::size_t answered = 0;
  for (auto _ : bench) {
    fw::Responder responder([&](bool ok, std::string json) { answered += ok ? json.size() : 0; });
    fw::CommandCall call{"list_monitors", "{}", "flyout", app, std::move(responder)};
    brivon::commands::dispatch_command(call);
  }
  benchmark::DoNotOptimize(answered);
}

void BM_DispatchListMonitorsCachedReportsOff(benchmark::State& bench) { dispatch_list_monitors(bench, false); }
void BM_DispatchListMonitorsCachedReportsOn(benchmark::State& bench) { dispatch_list_monitors(bench, true); }

void BM_SerializeMonitorsAlone(benchmark::State& bench) {
  const auto monitors = four_monitors();
  for (auto _ : bench) {
    auto copy = brivon::app_state::copy_monitor_list(monitors);
    auto json = brivon::monitor::serialize_monitors(copy);
    benchmark::DoNotOptimize(json.data());
  }
}

BENCHMARK(BM_DispatchListMonitorsCachedReportsOff);
BENCHMARK(BM_DispatchListMonitorsCachedReportsOn);
BENCHMARK(BM_SerializeMonitorsAlone);

}  // namespace
