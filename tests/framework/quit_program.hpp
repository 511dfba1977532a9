#pragma once
// The set-up hook of the quit tests' programs (tests/framework/linux/quit_app.cpp and
// tests/framework/win32/quit_app.cpp): the program's reporting state, started on a loopback
// receiver's DSN and handed to the framework as the program hands it over, an app-start counter
// (it waits in the client's metric batch, so only the flush at the end sends it), a thread that
// may hold the reporting state across the quit, a mark file made at the moment of the quit (the
// tests' bound runs from it, not from a start that can take seconds under Wine), and the quit.
//
// Arguments: <dsn> <on|off: reports> <holder> <mark file> [wait], where the holder is one of
//   none     nothing but the framework holds the reporting state;
//   brief    a thread looked it up and lets go half a second after the quit (a report under way);
//   forever  a thread looked it up and never lets go;
// and with "wait" the program does not quit by itself: the mark says it is ready, and the test ends
// it from outside (the session's end).
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/framework/framework.hpp"
#include "src/telemetry.hpp"

namespace brivon::testing {

struct QuitRun {
  std::string dsn;
  bool reports = false;
  std::string holder;
  std::string mark;
  bool waits = false;
};

inline platform::framework::FwStatus quit_with_reports(platform::framework::App& app, const QuitRun& run) {
  app.manage(std::make_shared<telemetry::Telemetry>(
      telemetry::init_telemetry_with(run.reports, "install-1", run.dsn, platform::crash_report::ClientOptions{})));
  const auto reporting = app.state<telemetry::Telemetry>();
  if (!reporting || !reporting->dsn) return std::unexpected("the reporting state did not start: " + run.dsn);
  if (reporting->transport_on()) telemetry::record_app_start();
  if (run.holder == "brief" || run.holder == "forever") {
    std::thread([held = app.state<telemetry::Telemetry>(), forever = run.holder == "forever"]() mutable {
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      } while (forever);
      held.reset();
    }).detach();
  }
  std::ofstream(run.mark) << "quit\n";
  if (!run.waits) app.exit(0);
  return {};
}

}  // namespace brivon::testing
