#include "src/monitor/ddc.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "src/support/log.hpp"
#include "src/support/system_error.hpp"
#include "src/support/text.hpp"

namespace brivon::monitor::ddc {
namespace {

constexpr std::string_view LOG_TARGET = "brivon::monitor::ddc";
constexpr std::string_view UNKNOWN_DISPLAY = "unknown-display";

// The retries of a write: monitors answer a transmit error while they are busy (waking up,
// switching inputs), and one or two later tries usually get through.
constexpr std::array<std::chrono::milliseconds, 2> RETRY_DELAYS = {std::chrono::milliseconds(75),
                                                                   std::chrono::milliseconds(150)};

MonitorError call_failed(std::string_view call, std::uint32_t last_error) {
  return MonitorError::windows_call(fmt::format("{}: {}", call, call_error_text(last_error)));
}

void release_all(std::vector<PhysicalMonitorGroup>& groups) {
  for (PhysicalMonitorGroup& group : groups) {
    group.release();
  }
}

// Fills in the key and name of a display from its monitor info and display device.
void describe_display(platform::DisplayConfig& config, platform::MonitorHandle monitor, PhysicalMonitorGroup& group) {
  const auto info = config.get_monitor_info(monitor);
  if (!info.ok) {
    log::warn(LOG_TARGET, "GetMonitorInfoW failed: {}", call_error_text(info.last_error));
    group.device_key = UNKNOWN_DISPLAY;
    return;
  }
  const std::string adapter_name = wide_to_string(info.value.device);
  const auto nul = std::find(info.value.device.begin(), info.value.device.end(), u'\0');
  const std::u16string_view device(info.value.device.data(), static_cast<std::size_t>(nul - info.value.device.begin()));
  const auto display = config.enum_display_devices(device, 0, platform::EDD_GET_DEVICE_INTERFACE_NAME);
  if (!display.ok) {
    log::warn(LOG_TARGET, "EnumDisplayDevicesW failed for {}: {}", adapter_name, call_error_text(display.last_error));
    group.device_key = adapter_name;
    return;
  }
  std::string device_id = wide_to_string(display.value.device_id);
  group.device_key = device_id.empty() ? adapter_name : std::move(device_id);
  group.device_name = wide_to_string(display.value.device_string);
}

struct Target {
  std::vector<PhysicalMonitorGroup> groups;
  platform::PhysicalMonitorHandle handle = 0;
};

// Enumerates and finds the physical monitor of an id; the groups stay open for the caller.
MonitorResult<Target> find_monitor(platform::DisplayConfig& config, std::string_view id) {
  auto groups = enumerate_physical_monitors(config);
  if (!groups) {
    return std::unexpected(std::move(groups.error()));
  }
  Target target{std::move(*groups), 0};
  const auto entries = build_ddc_monitors(target.groups);
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const DdcMonitor& m) { return m.id == id; });
  if (entry == entries.end()) {
    release_all(target.groups);
    return std::unexpected(MonitorError::not_found(std::string(id)));
  }
  target.handle = target.groups[entry->group_index].physical_monitors[entry->monitor_index].handle;
  return target;
}

}  // namespace

PhysicalMonitorGroup::PhysicalMonitorGroup(platform::DisplayConfig& config,
                                           std::vector<platform::PhysicalMonitor> monitors, std::string key,
                                           std::string name)
    : physical_monitors(std::move(monitors)),
      device_key(std::move(key)),
      device_name(std::move(name)),
      config_(&config) {}

PhysicalMonitorGroup::PhysicalMonitorGroup(PhysicalMonitorGroup&& other) noexcept
    : physical_monitors(std::move(other.physical_monitors)),
      device_key(std::move(other.device_key)),
      device_name(std::move(other.device_name)),
      config_(std::exchange(other.config_, nullptr)) {}

PhysicalMonitorGroup::~PhysicalMonitorGroup() {
  release();
}

void PhysicalMonitorGroup::release() noexcept {
  platform::DisplayConfig* config = std::exchange(config_, nullptr);
  if (config == nullptr) {
    return;
  }
  // Also runs while an exception unwinds: nothing may escape from here.
  try {
    const auto destroyed = config->destroy_physical_monitors(physical_monitors);
    if (!destroyed.ok) {
      log::warn(LOG_TARGET, "DestroyPhysicalMonitors failed: {}", call_error_text(destroyed.last_error));
    }
  } catch (...) {
  }
}

std::string call_error_text(std::uint32_t last_error) {
  return support::windows_error_text(support::hresult_from_win32(last_error));
}

bool enum_monitor_proc(platform::MonitorHandle monitor, platform::DeviceContext, const platform::Rect*,
                       std::intptr_t list) {
  reinterpret_cast<std::vector<platform::MonitorHandle>*>(list)->push_back(monitor);
  return true;
}

std::string wide_to_string(std::span<const char16_t> text) {
  const auto end = std::find(text.begin(), text.end(), u'\0');
  const std::u16string_view units(text.data(), static_cast<std::size_t>(end - text.begin()));
  return support::trim_white_space(support::utf16_to_utf8(units));
}

MonitorResult<std::vector<PhysicalMonitorGroup>> enumerate_physical_monitors(platform::DisplayConfig& config) {
  std::vector<platform::MonitorHandle> displays;
  const auto enumerated = config.enum_display_monitors(&enum_monitor_proc, reinterpret_cast<std::intptr_t>(&displays));
  if (!enumerated.ok) {
    return std::unexpected(call_failed("EnumDisplayMonitors", enumerated.last_error));
  }

  std::vector<PhysicalMonitorGroup> groups;
  for (const platform::MonitorHandle display : displays) {
    const auto count = config.get_number_of_physical_monitors(display);
    if (!count.ok) {
      log::warn(LOG_TARGET, "GetNumberOfPhysicalMonitorsFromHMONITOR failed: {}", call_error_text(count.last_error));
      continue;
    }
    if (count.value == 0) {
      continue;
    }
    std::vector<platform::PhysicalMonitor> monitors(count.value);
    const auto opened = config.get_physical_monitors(display, monitors);
    if (!opened.ok) {
      log::warn(LOG_TARGET, "GetPhysicalMonitorsFromHMONITOR failed: {}", call_error_text(opened.last_error));
      continue;
    }
    // The handles are open from here on: the group owns them before anything else can fail.
    groups.emplace_back(config, std::move(monitors), std::string(), std::string());
    describe_display(config, display, groups.back());
  }
  return groups;
}

std::string ddc_monitor_id(std::string_view device_key, std::string_view description, std::size_t index) {
  return short_id(fmt::format("{}|{}|{}", support::to_lower(support::trim_white_space(device_key)),
                              support::to_lower(support::trim_white_space(description)), index));
}

std::vector<std::string> physical_monitor_ids(std::span<const PhysicalMonitorGroup> groups) {
  std::vector<std::string> ids;
  for (const PhysicalMonitorGroup& group : groups) {
    for (std::size_t index = 0; index < group.physical_monitors.size(); ++index) {
      ids.push_back(
          ddc_monitor_id(group.device_key, wide_to_string(group.physical_monitors[index].description), index));
    }
  }
  return ids;
}

std::vector<DdcMonitor> build_ddc_monitors(std::span<const PhysicalMonitorGroup> groups) {
  std::vector<std::string> ids = make_ids_unique(physical_monitor_ids(groups));
  std::vector<DdcMonitor> entries;
  entries.reserve(ids.size());
  std::size_t next = 0;
  for (std::size_t group_index = 0; group_index < groups.size(); ++group_index) {
    const PhysicalMonitorGroup& group = groups[group_index];
    for (std::size_t monitor_index = 0; monitor_index < group.physical_monitors.size(); ++monitor_index) {
      std::string name = wide_to_string(group.physical_monitors[monitor_index].description);
      if (name.empty()) {
        name = group.device_name.empty() ? std::string("Monitor") : group.device_name;
      }
      entries.push_back(DdcMonitor{std::move(ids[next++]), std::move(name), group_index, monitor_index});
    }
  }
  return entries;
}

MonitorResult<VcpBrightness> read_vcp_brightness(platform::DisplayConfig& config,
                                                 platform::PhysicalMonitorHandle handle) {
  const auto reply = config.get_vcp_feature(handle, VCP_BRIGHTNESS);
  if (!reply.ok) {
    return std::unexpected(call_failed("GetVCPFeatureAndVCPFeatureReply(0x10)", reply.last_error));
  }
  if (reply.value.current > 0xFFFF) {
    return std::unexpected(MonitorError::windows_call("brightness exceeds u16"));
  }
  if (reply.value.maximum > 0xFFFF) {
    return std::unexpected(MonitorError::windows_call("maximum brightness exceeds u16"));
  }
  return VcpBrightness{static_cast<std::uint16_t>(reply.value.current),
                       static_cast<std::uint16_t>(reply.value.maximum)};
}

MonitorResult<std::vector<Monitor>> list_ddc_monitors(platform::DisplayConfig& config) {
  auto groups = enumerate_physical_monitors(config);
  if (!groups) {
    return std::unexpected(std::move(groups.error()));
  }
  const auto entries = build_ddc_monitors(*groups);
  std::vector<Monitor> monitors;
  for (const DdcMonitor& entry : entries) {
    const auto handle = (*groups)[entry.group_index].physical_monitors[entry.monitor_index].handle;
    const auto brightness = read_vcp_brightness(config, handle);
    if (!brightness) {
      log::debug(LOG_TARGET, "brightness probe failed for {}: {}", entry.name, brightness.error().fmt());
      continue;
    }
    if (brightness->maximum == 0) {
      log::warn(LOG_TARGET, "{} reported a zero brightness maximum; skipping", entry.name);
      continue;
    }
    monitors.push_back(Monitor{entry.id, entry.name, brightness->current, brightness->maximum});
  }
  release_all(*groups);
  return monitors;
}

MonitorResult<std::uint16_t> get_ddc_brightness(platform::DisplayConfig& config, std::string_view id) {
  auto target = find_monitor(config, id);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const auto brightness = read_vcp_brightness(config, target->handle);
  release_all(target->groups);
  if (!brightness) {
    return std::unexpected(brightness.error());
  }
  return brightness->current;
}

MonitorResult<void> set_ddc_brightness(platform::DisplayConfig& config, std::string_view id, std::uint16_t value) {
  auto target = find_monitor(config, id);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  MonitorResult<void> result;
  for (std::size_t attempt = 0;; ++attempt) {
    const auto written = config.set_vcp_feature(target->handle, VCP_BRIGHTNESS, value);
    if (written.ok) {
      break;
    }
    if (attempt < RETRY_DELAYS.size() &&
        support::hresult_from_win32(written.last_error) == ERROR_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA) {
      log::warn(LOG_TARGET, "DDC brightness write for {} hit a transient I2C error; retrying in {} ms", id,
                RETRY_DELAYS[attempt].count());
      config.sleep(RETRY_DELAYS[attempt]);
      continue;
    }
    result = std::unexpected(call_failed("SetVCPFeature(0x10)", written.last_error));
    break;
  }
  release_all(target->groups);
  return result;
}

}  // namespace brivon::monitor::ddc
