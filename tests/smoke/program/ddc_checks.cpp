// Every physical monitor through the DDC/CI back end's own enumeration and ids, over the system's
// display configuration: its key, description, VCP 0x10 current and maximum, the current value
// written back, and its handles released.
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/display_config.hpp"
#include "src/monitor/ddc.hpp"
#include "tests/smoke/program/smoke.hpp"

namespace brivon::smoke {
namespace {

namespace ddc = monitor::ddc;

// The system's display configuration, with a record of what the back end's enumeration cannot
// hand back: the calls that failed on the way (it logs and skips them) and the result of every
// DestroyPhysicalMonitors.
class RecordingDisplayConfig final : public platform::DisplayConfig {
 public:
  // One failed call that the enumeration skipped: the system call's name and the last error it
  // reported.
  struct Failure {
    std::string call;
    std::uint32_t last_error = 0;
  };

  // Forwards every call to the wrapped system configuration and only observes it; the wrapped
  // object must outlive this one.
  explicit RecordingDisplayConfig(platform::DisplayConfig& system) : system_(system) {}

  // Filled by noted from the four monitor and device queries; enumeration itself and the VCP calls
  // are not recorded.
  std::vector<Failure> failures;
  // Counts calls to the physical-monitor count query, which the enumeration makes once per display
  // it reaches.
  std::size_t displays = 0;
  // One status per DestroyPhysicalMonitors call, in order, so the release check can count new
  // calls and read the last result.
  std::vector<platform::CallStatus> destroyed;

  platform::CallStatus enum_display_monitors(platform::MonitorEnumProc proc, std::intptr_t data) override {
    return system_.enum_display_monitors(proc, data);
  }
  platform::CallResult<platform::MonitorInfo> get_monitor_info(platform::MonitorHandle monitor) override {
    return noted("GetMonitorInfoW", system_.get_monitor_info(monitor));
  }
  platform::CallResult<platform::DisplayDevice> enum_display_devices(std::u16string_view device,
                                                                     std::uint32_t device_number,
                                                                     std::uint32_t flags) override {
    return noted("EnumDisplayDevicesW", system_.enum_display_devices(device, device_number, flags));
  }
  platform::CallResult<std::uint32_t> get_number_of_physical_monitors(platform::MonitorHandle monitor) override {
    // Counted before forwarding, so a display whose query fails still counts.
    ++displays;
    return noted("GetNumberOfPhysicalMonitorsFromHMONITOR", system_.get_number_of_physical_monitors(monitor));
  }
  platform::CallStatus get_physical_monitors(platform::MonitorHandle monitor,
                                             std::span<platform::PhysicalMonitor> monitors) override {
    return noted("GetPhysicalMonitorsFromHMONITOR", system_.get_physical_monitors(monitor, monitors));
  }
  platform::CallStatus destroy_physical_monitors(std::span<const platform::PhysicalMonitor> monitors) override {
    const auto status = system_.destroy_physical_monitors(monitors);
    // Recorded whether it succeeded or failed; the release check compares how much this vector
    // grows around each release.
    destroyed.push_back(status);
    return status;
  }
  platform::CallResult<platform::VcpReply> get_vcp_feature(platform::PhysicalMonitorHandle handle,
                                                           std::uint8_t code) override {
    return system_.get_vcp_feature(handle, code);
  }
  platform::CallStatus set_vcp_feature(platform::PhysicalMonitorHandle handle, std::uint8_t code,
                                       std::uint32_t value) override {
    return system_.set_vcp_feature(handle, code, value);
  }
  void sleep(std::chrono::milliseconds duration) override { system_.sleep(duration); }

 private:
  // Returns the result unchanged and keeps a Failure for any result that is not ok.
  template <class Result>
  Result noted(std::string_view call, Result result) {
    if (!result.ok) failures.push_back(Failure{std::string(call), result.last_error});
    return result;
  }

  platform::DisplayConfig& system_;
};

}  // namespace

void check_ddc_monitors(Checks& checks) {
  // Declared before the groups, so it outlives them; releasing a group goes through it, which is
  // what fills destroyed.
  RecordingDisplayConfig config(platform::system_display_config());
  auto groups = ddc::enumerate_physical_monitors(config);
  // Only a failure of the whole enumeration ends the section; the calls it skipped are reported
  // below as separate failed checks.
  if (!groups) {
    checks.fail("enumerate displays", groups.error().fmt());
    return;
  }
  for (const auto& failure : config.failures) {
    checks.fail(failure.call, ddc::call_error_text(failure.last_error));
  }
  std::size_t physical = 0;
  for (const auto& group : *groups) physical += group.physical_monitors.size();
  const std::string found = fmt::format("{} display(s), {} physical monitor(s)", config.displays, physical);
  // Finding no physical monitor at all is a failure, even when every call succeeded.
  if (physical == 0) {
    checks.fail("enumerate physical monitors", found);
  } else {
    checks.pass("enumerate physical monitors", found);
  }

  for (const ddc::DdcMonitor& entry : ddc::build_ddc_monitors(*groups)) {
    // Each entry refers back to its group and monitor by index, which yields the handle the VCP
    // calls need.
    const ddc::PhysicalMonitorGroup& group = (*groups)[entry.group_index];
    const platform::PhysicalMonitor& monitor = group.physical_monitors[entry.monitor_index];
    const std::string label = fmt::format("ddc:{}", entry.id);
    checks.info(fmt::format("{}: key \"{}\", index {}, description \"{}\", display device \"{}\", listed as \"{}\"",
                            label, group.device_key, entry.monitor_index, ddc::wide_to_string(monitor.description),
                            group.device_name, entry.name));
    const auto brightness = ddc::read_vcp_brightness(config, monitor.handle);
    if (!brightness) {
      checks.fail(label + " read VCP 0x10", brightness.error().fmt());
      continue;
    }
    checks.pass(label + " read VCP 0x10",
                fmt::format("current {}, maximum {}", brightness->current, brightness->maximum));
    // Only information, since the read itself succeeded.
    if (brightness->maximum == 0) checks.info("a zero maximum: the program does not list this monitor");
    // Writing back the value just read exercises SetVCPFeature without changing the monitor's
    // brightness.
    const auto written = config.set_vcp_feature(monitor.handle, ddc::VCP_BRIGHTNESS, brightness->current);
    if (!written.ok) {
      checks.fail(label + " write VCP 0x10", "SetVCPFeature(0x10): " + ddc::call_error_text(written.last_error));
    } else {
      checks.pass(label + " write VCP 0x10", fmt::format("the current value {} written back", brightness->current));
    }
  }

  for (ddc::PhysicalMonitorGroup& group : *groups) {
    // The number of destroy calls before this release; exactly one new entry is expected for each
    // group.
    const std::size_t before = config.destroyed.size();
    // Taken before release, for the pass message.
    const std::size_t handles = group.physical_monitors.size();
    group.release();
    const std::string check = fmt::format("DestroyPhysicalMonitors for \"{}\"", group.device_key);
    if (config.destroyed.size() != before + 1) {
      checks.fail(check, fmt::format("called {} times instead of once", config.destroyed.size() - before));
    } else if (!config.destroyed.back().ok) {
      checks.fail(check, ddc::call_error_text(config.destroyed.back().last_error));
    } else {
      checks.pass(check, fmt::format("{} handle(s) released", handles));
    }
  }
}

}  // namespace brivon::smoke
