// What reporting costs the calling thread with reports on: one failure report, and one
// monitored operation opened and finished (one in ten sampled and sent). The client sends on
// its own thread, here to a loopback port where nothing listens, so its queue runs full and
// later envelopes are dropped after they were built: the caller's share is the same.
#include <benchmark/benchmark.h>

#include "src/telemetry.hpp"

namespace {

using namespace brivon::telemetry;

Telemetry reporting_on() {
  brivon::platform::crash_report::ClientOptions options;
  options.capture_crashes = false;
  options.shutdown_timeout = std::chrono::milliseconds(0);
  options.request_timeout = std::chrono::milliseconds(200);
  return init_telemetry_with(true, "3f8c1b2e-6d4a-4b7e-9a10-5c2d8e7f9b01", "http://abc123@127.0.0.1:9/42",
                             std::move(options));
}

void BM_ReportFailure(benchmark::State& state) {
  const Telemetry telemetry = reporting_on();
  for (auto _ : state) {
    telemetry.report_failure(OP_BRIGHTNESS_WRITE, "ddc", MONITOR_OPERATION_FAILED);
  }
}
BENCHMARK(BM_ReportFailure);

void BM_OperationGuardRoundTrip(benchmark::State& state) {
  const Telemetry telemetry = reporting_on();
  for (auto _ : state) {
    auto guard = open_operation(telemetry, "brightness write", OP_BRIGHTNESS_WRITE);
    finish_operation(std::move(guard), STATUS_SUCCESS);
  }
}
BENCHMARK(BM_OperationGuardRoundTrip);

}  // namespace
