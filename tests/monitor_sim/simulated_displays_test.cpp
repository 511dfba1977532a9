// The monitor dispatch, both back ends and the simulated display hardware together.
#include "platform/linux/simulated_displays.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "src/monitor/ddc.hpp"
#include "src/monitor/monitor.hpp"
#include "src/monitor/wmi.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::monitor {
// gtest finds this PrintTo by argument-dependent lookup in Monitor's namespace, so a failed
// ElementsAre match prints each monitor as its serialize() text instead of raw bytes.
void PrintTo(const Monitor& m, std::ostream* os) {
  *os << m.serialize();
}
}  // namespace brivon::monitor

namespace brivon::platform::simulated {
namespace {

using monitor::Monitor;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The expected ids come from the back ends' own id functions, fed the simulated hardware's
// instance name and interface path, so a change in how those functions derive an id cannot break
// the expectations below.
const std::string PANEL_ID = "wmi:" + monitor::wmi::wmi_monitor_id("DISPLAY\\BOE0A1B\\4&2c9d1f3&0&UID8388688_0");
const std::string DELL_ID =
    "ddc:" + monitor::ddc::ddc_monitor_id(
                 "\\\\?\\DISPLAY#DELA0B7#5&1f8e2d6&0&UID4355#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", "DELL U2720Q", 0);

// Every test builds its hardware through this with Timing::none(); the state file defaults to an
// empty path, which AnswersLikeTheRealApi takes by passing nothing.
Options quiet_options(const std::filesystem::path& state_file = {}) {
  Options options;
  options.state_file = state_file;
  options.timing = Timing::none();
  return options;
}

// The system's wiring, over one simulated machine.
struct Machine {
  // Members initialise in declaration order, so hardware must stay declared before ddc and wmi,
  // which are built over it; moving it below them would hand the back ends an object not yet
  // constructed.
  explicit Machine(Options options) : hardware(std::move(options)), ddc(hardware), wmi(hardware) {}
  // Builds a new Backends over the same two back ends on each call; wmi comes before ddc here, and
  // the first test expects the panel listed first.
  [[nodiscard]] monitor::Backends backends() { return monitor::Backends{wmi, ddc}; }
  SimulatedDisplays hardware;
  monitor::ddc::DdcBackend ddc;
  monitor::wmi::WmiBackend wmi;
};

TEST(SimulatedDisplays, DispatchListsThePanelFirstThenTheMonitorsAndReadsBackWrites) {
  testing::TempDir dir;
  Machine machine(quiet_options(dir.path() / "state"));
  log::LogCapture capture;

  const auto listed = monitor::list_monitors(machine.backends());

  ASSERT_TRUE(listed) << listed.error().fmt();
  // The two twins share one id, so the second gets a "-2" suffix; the brightness values are those
  // the simulated hardware starts with.
  EXPECT_THAT(*listed, ElementsAre(Monitor{PANEL_ID, "BOE NE135FBM", 70, 100},
                                   Monitor{"ddc:1ee28845a5cc5177", "Generic PnP Monitor", 50, 100},
                                   Monitor{"ddc:1ee28845a5cc5177-2", "Generic PnP Monitor", 30, 100},
                                   Monitor{DELL_ID, "DELL U2720Q", 40, 100}));
  // The two twins' displays give no monitor info; the panel's own display fails its probe quietly.
  const std::string no_info = "WARN brivon::monitor::ddc: GetMonitorInfoW failed: 0x800705B5";
  // Only the first 47 characters, up to "GetMonitorInfoW fail", are matched, so the code after
  // them goes unchecked; exactly two warnings are expected, one per twin, and none for the panel.
  EXPECT_THAT(testing::log_lines(capture), ElementsAre(StartsWith(no_info.substr(0, 47)), StartsWith(no_info.substr(0, 47))));

  for (const Monitor& m : *listed) {
    // The panel gets a value apart from the DDC monitors', and every monitor's value differs from
    // its starting one, so the read-back shows the write reached it.
    const std::uint16_t value = m.id == PANEL_ID ? 35 : 85;
    ASSERT_TRUE(monitor::set_brightness(machine.backends(), m.id, value)) << m.id;
    EXPECT_EQ(monitor::get_brightness(machine.backends(), m.id).value(), value) << m.id;
  }
  // After listing, setting and reading, the back ends must have released every physical monitor
  // handle and WMI connection they opened.
  EXPECT_EQ(machine.hardware.open_physical_monitors(), 0u);
  EXPECT_EQ(machine.hardware.open_connections(), 0u);
}

TEST(SimulatedDisplays, ValuesSurviveARestartAndADamagedFileIsIgnored) {
  testing::TempDir dir;
  const log::LogCapture quiet;
  const auto state = dir.path() / "nested" / "state";
  {
    Machine machine(quiet_options(state));
    ASSERT_TRUE(monitor::set_brightness(machine.backends(), DELL_ID, 12));
    ASSERT_TRUE(monitor::set_brightness(machine.backends(), PANEL_ID, 64));
  }
  {
    Machine machine(quiet_options(state));
    EXPECT_EQ(monitor::get_brightness(machine.backends(), DELL_ID).value(), 12);
    EXPECT_EQ(monitor::get_brightness(machine.backends(), PANEL_ID).value(), 64);
  }
  {
    // Appends, after the saved lines, a non-numeric value, a panel line for an unknown instance, a
    // uint32-maximum value for DISPLAY4 and a line without fields.
    std::ofstream damaged(state, std::ios::app);
    damaged << "vcp\t\\\\.\\DISPLAY4\t0\tnot a number\npanel\tunknown\t5\nvcp\t\\\\.\\DISPLAY4\t0\t4294967295\ngarbage\n";
  }
  Machine machine(quiet_options(state));
  // Too large a value stops at the monitor's maximum; the other lines change nothing.
  EXPECT_EQ(monitor::get_brightness(machine.backends(), DELL_ID).value(), 100);
  EXPECT_EQ(monitor::get_brightness(machine.backends(), PANEL_ID).value(), 64);
}

TEST(SimulatedDisplays, AnswersLikeTheRealApi) {
  SimulatedDisplays hardware(quiet_options());
  std::vector<MonitorHandle> displays;
  // The ddc back end's own callback collects the handles into the vector passed as data.
  ASSERT_TRUE(hardware.enum_display_monitors(&monitor::ddc::enum_monitor_proc,
                                             reinterpret_cast<std::intptr_t>(&displays)).ok);
  ASSERT_EQ(displays.size(), 4u);
  std::vector<PhysicalMonitor> monitors(1);
  // The array must have exactly the count's size.
  std::vector<PhysicalMonitor> too_many(2);
  // 87 is ERROR_INVALID_PARAMETER: two slots for a count of one is refused.
  EXPECT_EQ(hardware.get_physical_monitors(displays[3], too_many).last_error, 87u);
  ASSERT_TRUE(hardware.get_physical_monitors(displays[3], monitors).ok);
  EXPECT_FALSE(hardware.get_vcp_feature(monitors[0].handle, 0x12).ok);
  // Writing 500 succeeds; the read-back shows it capped at the maximum of 100.
  ASSERT_TRUE(hardware.set_vcp_feature(monitors[0].handle, 0x10, 500).ok);
  EXPECT_EQ(hardware.get_vcp_feature(monitors[0].handle, 0x10).value.current, 100u);
  ASSERT_TRUE(hardware.destroy_physical_monitors(monitors).ok);
  // A destroyed handle is dead, and cannot be destroyed twice.
  EXPECT_EQ(hardware.get_vcp_feature(monitors[0].handle, 0x10).last_error, 6u);
  EXPECT_FALSE(hardware.destroy_physical_monitors(monitors).ok);
  EXPECT_FALSE(hardware.get_monitor_info(0x42).ok);

  // Only root\wmi is served; any other namespace fails with the invalid-namespace HRESULT.
  EXPECT_EQ(hardware.error_text(hardware.connect("root\\cimv2").error()),
            "IWbemLocator::ConnectServer: Invalid namespace (0x8004100E)");
  const auto connection = hardware.connect("root\\wmi");
  ASSERT_TRUE(connection);
  const auto no_rows = [](const WmiRow&) -> WmiStatus { return {}; };
  // An unknown property makes the query invalid, and an unknown class fails as well.
  EXPECT_EQ(hardware.error_text(hardware.query(*connection, "SELECT Nothing FROM WmiMonitorBrightness", no_rows).error()),
            "IWbemServices::ExecQuery: Invalid query (0x80041017)");
  EXPECT_FALSE(hardware.query(*connection, "SELECT * FROM Win32_Process", no_rows));
  int inactive = 0;
  // The filter leaves exactly one row, and only InstanceName is selected.
  ASSERT_TRUE(hardware.query(*connection, "SELECT InstanceName FROM WmiMonitorBrightness WHERE Active = FALSE",
                             [&](const WmiRow& row) -> WmiStatus {
                               ++inactive;
                               EXPECT_FALSE(row.boolean("Active"));  // not selected
                               EXPECT_FALSE(row.u8("InstanceName"));  // wrong type
                               return {};
                             }));
  EXPECT_EQ(inactive, 1);
  // These types do not match the method's inputs, so the call is refused.
  const std::vector<WmiInputField> wrong_types = {{"Timeout", std::uint8_t{1}}, {"Brightness", std::uint8_t{5}}};
  EXPECT_FALSE(hardware.exec_method(*connection, "WmiMonitorBrightnessMethods", "WmiSetBrightness",
                                    SimulatedDisplays::methods_path("DISPLAY\\BOE0A1B\\4&2c9d1f3&0&UID8388688_0"),
                                    wrong_types));
  hardware.release(*connection);
  EXPECT_EQ(hardware.open_connections(), 0u);
  // A released connection no longer answers queries.
  EXPECT_FALSE(hardware.query(*connection, "SELECT * FROM WmiMonitorID", no_rows));
}

TEST(SimulatedDisplays, SeveralThreadsAtOnce) {
  testing::TempDir dir;
  const log::LogCapture quiet;
  Machine machine(quiet_options(dir.path() / "state"));
  const std::vector<std::string> ids = {PANEL_ID, "ddc:1ee28845a5cc5177", "ddc:1ee28845a5cc5177-2", DELL_ID};
  std::vector<std::thread> threads;
  // Each thread writes only its own monitor while listing all of them, so writes and enumerations
  // interleave across threads.
  for (std::size_t t = 0; t < ids.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::uint16_t value = 0; value <= 20; ++value) {
        EXPECT_TRUE(monitor::set_brightness(machine.backends(), ids[t], value));
        EXPECT_TRUE(monitor::list_monitors(machine.backends()));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& id : ids) {
    // 20 is each thread's last write to its monitor, so any lost or reordered write shows here.
    EXPECT_EQ(monitor::get_brightness(machine.backends(), id).value(), 20) << id;
  }
  // Even under concurrency, every handle and connection must be closed again.
  EXPECT_EQ(machine.hardware.open_physical_monitors(), 0u);
  EXPECT_EQ(machine.hardware.open_connections(), 0u);
}

}  // namespace
}  // namespace brivon::platform::simulated
