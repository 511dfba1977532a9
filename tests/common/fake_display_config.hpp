#pragma once
// A scripted platform::DisplayConfig: displays with physical monitors, each call's answer or
// failure scripted, every destroy, write and sleep recorded.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/display_config.hpp"

namespace brivon::testing {

template <std::size_t N>
std::array<char16_t, N> fixed_wide(std::u16string_view text) {
  std::array<char16_t, N> out{};
  std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
  return out;
}

struct FakePhysicalMonitor {
  std::u16string description = u"Generic PnP Monitor";
  platform::CallResult<platform::VcpReply> vcp{true, 0, {50, 100}};
  // Answers of SetVCPFeature in order; once used up every write succeeds.
  std::vector<platform::CallStatus> write_answers;
};

struct FakeDisplay {
  std::vector<FakePhysicalMonitor> monitors{FakePhysicalMonitor{}};
  std::optional<platform::CallResult<std::uint32_t>> count;  // default: the number of monitors
  platform::CallStatus open{true, 0};
  std::optional<std::uint32_t> info_error;
  std::u16string adapter;  // default: \\.\DISPLAY<n>, n counting from 1
  std::optional<std::uint32_t> device_error;
  std::u16string device_id;
  std::u16string device_string;
  platform::CallStatus destroy{true, 0};
};

class FakeDisplayConfig final : public platform::DisplayConfig {
 public:
  std::vector<FakeDisplay> displays;
  std::optional<std::uint32_t> enum_error;
  // Runs before each VCP read answers (a test can throw from it).
  std::function<void()> on_vcp_read;

  // Records.
  std::map<platform::PhysicalMonitorHandle, int> destroy_count;  // by the group's first handle
  std::vector<platform::PhysicalMonitorHandle> destroy_order;
  int groups_opened = 0;
  std::vector<std::pair<platform::PhysicalMonitorHandle, std::uint32_t>> writes;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::u16string> devices_asked;

  static platform::MonitorHandle display_handle(std::size_t display) { return 0x100 + display; }
  static platform::PhysicalMonitorHandle monitor_handle(std::size_t display, std::size_t monitor) {
    return (display + 1) * 0x1000 + monitor;
  }

  [[nodiscard]] bool every_group_destroyed_once() const {
    return static_cast<int>(destroy_count.size()) == groups_opened &&
           std::all_of(destroy_count.begin(), destroy_count.end(), [](const auto& e) { return e.second == 1; });
  }

  platform::CallStatus enum_display_monitors(platform::MonitorEnumProc proc, std::intptr_t data) override {
    if (enum_error) {
      return {false, *enum_error};
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
      const platform::Rect rect{static_cast<std::int32_t>(i) * 1920, 0, static_cast<std::int32_t>(i + 1) * 1920,
                                1080};
      if (!proc(display_handle(i), 0, &rect, data)) {
        break;
      }
    }
    return {true, 0};
  }

  platform::CallResult<platform::MonitorInfo> get_monitor_info(platform::MonitorHandle monitor) override {
    const FakeDisplay& d = display(monitor);
    if (d.info_error) {
      return {false, *d.info_error, {}};
    }
    return {true, 0, platform::MonitorInfo{fixed_wide<32>(adapter(monitor - 0x100))}};
  }

  platform::CallResult<platform::DisplayDevice> enum_display_devices(std::u16string_view device, std::uint32_t,
                                                                     std::uint32_t) override {
    devices_asked.emplace_back(device);
    for (std::size_t i = 0; i < displays.size(); ++i) {
      const FakeDisplay& d = displays[i];
      if (!d.info_error && std::u16string_view(adapter(i)).substr(0, 32) == device) {
        if (d.device_error) {
          return {false, *d.device_error, {}};
        }
        return {true, 0, platform::DisplayDevice{fixed_wide<128>(d.device_string), fixed_wide<128>(d.device_id)}};
      }
    }
    return {false, 2, {}};
  }

  platform::CallResult<std::uint32_t> get_number_of_physical_monitors(platform::MonitorHandle monitor) override {
    const FakeDisplay& d = display(monitor);
    if (d.count) {
      return *d.count;
    }
    return {true, 0, static_cast<std::uint32_t>(d.monitors.size())};
  }

  platform::CallStatus get_physical_monitors(platform::MonitorHandle monitor,
                                             std::span<platform::PhysicalMonitor> out) override {
    const std::size_t index = monitor - 0x100;
    const FakeDisplay& d = displays.at(index);
    if (!d.open.ok) {
      return d.open;
    }
    for (std::size_t j = 0; j < out.size() && j < d.monitors.size(); ++j) {
      out[j].handle = monitor_handle(index, j);
      out[j].description = fixed_wide<128>(d.monitors[j].description);
    }
    ++groups_opened;
    return {true, 0};
  }

  platform::CallStatus destroy_physical_monitors(std::span<const platform::PhysicalMonitor> monitors) override {
    const auto first = monitors.empty() ? 0 : monitors.front().handle;
    ++destroy_count[first];
    destroy_order.push_back(first);
    return displays.at(first / 0x1000 - 1).destroy;
  }

  platform::CallResult<platform::VcpReply> get_vcp_feature(platform::PhysicalMonitorHandle handle,
                                                           std::uint8_t) override {
    if (on_vcp_read) {
      on_vcp_read();
    }
    return physical(handle).vcp;
  }

  platform::CallStatus set_vcp_feature(platform::PhysicalMonitorHandle handle, std::uint8_t,
                                       std::uint32_t value) override {
    writes.emplace_back(handle, value);
    FakePhysicalMonitor& m = physical(handle);
    if (m.write_answers.empty()) {
      return {true, 0};
    }
    const platform::CallStatus answer = m.write_answers.front();
    m.write_answers.erase(m.write_answers.begin());
    return answer;
  }

  void sleep(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }

 private:
  std::u16string adapter(std::size_t index) const {
    if (!displays.at(index).adapter.empty()) return displays[index].adapter;
    std::u16string name = u"\\\\.\\DISPLAY";
    for (const char c : std::to_string(index + 1)) name.push_back(static_cast<char16_t>(c));
    return name;
  }
  FakeDisplay& display(platform::MonitorHandle monitor) { return displays.at(monitor - 0x100); }
  FakePhysicalMonitor& physical(platform::PhysicalMonitorHandle handle) {
    return displays.at(handle / 0x1000 - 1).monitors.at(handle % 0x1000);
  }
};

}  // namespace brivon::testing
