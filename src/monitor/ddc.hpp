#pragma once
// The DDC/CI back end: external monitors through the monitor configuration API, brightness being
// VCP code 0x10. Every operation enumerates the displays afresh, opens the physical-monitor
// handles, does its work and releases every handle before it answers. Ids come without the "ddc:"
// prefix. Log target "brivon::monitor::ddc".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display_config.hpp"
#include "src/monitor/monitor.hpp"

namespace brivon::monitor::ddc {

inline constexpr std::uint8_t VCP_BRIGHTNESS = 0x10;
inline constexpr std::uint32_t ERROR_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA = 0xC0262582;

// The physical monitors behind one display, in enumeration order. Owns their handles and
// destroys them exactly once: by release() or, failing that, when the group goes away.
class PhysicalMonitorGroup {
 public:
  PhysicalMonitorGroup(platform::DisplayConfig& config, std::vector<platform::PhysicalMonitor> monitors,
                       std::string key, std::string name);
  PhysicalMonitorGroup(PhysicalMonitorGroup&& other) noexcept;
  PhysicalMonitorGroup& operator=(PhysicalMonitorGroup&&) = delete;
  PhysicalMonitorGroup(const PhysicalMonitorGroup&) = delete;
  PhysicalMonitorGroup& operator=(const PhysicalMonitorGroup&) = delete;
  ~PhysicalMonitorGroup();

  // DestroyPhysicalMonitors once for the whole group; later calls do nothing.
  void release() noexcept;

  std::vector<platform::PhysicalMonitor> physical_monitors;
  // The device interface path, else the adapter output name, else "unknown-display".
  std::string device_key;
  // The monitor's description from the display device, or empty.
  std::string device_name;

 private:
  platform::DisplayConfig* config_;
};

struct DdcMonitor {
  std::string id;
  std::string name;
  std::size_t group_index = 0;
  std::size_t monitor_index = 0;
};

struct VcpBrightness {
  std::uint16_t current = 0;
  std::uint16_t maximum = 0;
};

[[nodiscard]] MonitorResult<std::vector<Monitor>> list_ddc_monitors(platform::DisplayConfig& config);
[[nodiscard]] MonitorResult<std::uint16_t> get_ddc_brightness(platform::DisplayConfig& config, std::string_view id);
[[nodiscard]] MonitorResult<void> set_ddc_brightness(platform::DisplayConfig& config, std::string_view id,
                                                     std::uint16_t value);

[[nodiscard]] MonitorResult<std::vector<PhysicalMonitorGroup>> enumerate_physical_monitors(
    platform::DisplayConfig& config);

// Appends every display it is given to the std::vector<platform::MonitorHandle> behind `list`.
bool enum_monitor_proc(platform::MonitorHandle monitor, platform::DeviceContext dc, const platform::Rect* rect,
                       std::intptr_t list);

// The characters up to the first NUL (all of them without one), decoded as UTF-16 and trimmed of
// Unicode white space.
[[nodiscard]] std::string wide_to_string(std::span<const char16_t> text);

// short_id of "{key}|{description}|{index}", key and description trimmed and lower-cased.
[[nodiscard]] std::string ddc_monitor_id(std::string_view device_key, std::string_view description,
                                         std::size_t index);

// One short id per physical monitor, in enumeration order, before twin numbering.
[[nodiscard]] std::vector<std::string> physical_monitor_ids(std::span<const PhysicalMonitorGroup> groups);

// One entry per physical monitor, ids numbered over all of them.
[[nodiscard]] std::vector<DdcMonitor> build_ddc_monitors(std::span<const PhysicalMonitorGroup> groups);

[[nodiscard]] MonitorResult<VcpBrightness> read_vcp_brightness(platform::DisplayConfig& config,
                                                               platform::PhysicalMonitorHandle handle);

// The error text of a failed call from its last error: Win32 codes as HRESULTs, HRESULTs as they are.
[[nodiscard]] std::string call_error_text(std::uint32_t last_error);

// The back end as the dispatch sees it.
class DdcBackend final : public Backend {
 public:
  explicit DdcBackend(platform::DisplayConfig& config) : config_(config) {}
  [[nodiscard]] MonitorResult<std::vector<Monitor>> list() override { return list_ddc_monitors(config_); }
  [[nodiscard]] MonitorResult<std::uint16_t> get_brightness(std::string_view id) override {
    return get_ddc_brightness(config_, id);
  }
  [[nodiscard]] MonitorResult<void> set_brightness(std::string_view id, std::uint16_t value) override {
    return set_ddc_brightness(config_, id, value);
  }

 private:
  platform::DisplayConfig& config_;
};

}  // namespace brivon::monitor::ddc
