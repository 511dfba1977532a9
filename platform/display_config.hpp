#pragma once
// The display and monitor configuration calls of the system (user32 display enumeration and the
// dxva2 monitor configuration API), one method per call. Each answers what the call answers and,
// when the call returned FALSE, the thread's last error read right after it. The methods keep no
// logic of their own: deciding what a failure means is the caller's business.
//
// Windows forwards to the system; Linux answers from the simulated display hardware; tests script
// any answer with a fake.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace brivon::platform {

// HMONITOR, a display as the system enumerates it.
using MonitorHandle = std::uintptr_t;
// The HANDLE of one physical monitor, valid until DestroyPhysicalMonitors.
using PhysicalMonitorHandle = std::uintptr_t;
// HDC, handed through to the enumeration callback.
using DeviceContext = std::uintptr_t;

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// PHYSICAL_MONITOR: the handle and the 128-character description, NUL-padded (or not
// NUL-terminated at all when the description fills the array).
struct PhysicalMonitor {
  PhysicalMonitorHandle handle = 0;
  std::array<char16_t, 128> description{};
};

// What the program reads of MONITORINFOEXW: szDevice, the adapter output name (\\.\DISPLAY1).
struct MonitorInfo {
  std::array<char16_t, 32> device{};
};

// What the program reads of DISPLAY_DEVICEW.
struct DisplayDevice {
  std::array<char16_t, 128> device_string{};
  std::array<char16_t, 128> device_id{};
};

struct VcpReply {
  std::uint32_t current = 0;
  std::uint32_t maximum = 0;
};

// A call's BOOL and, when it is FALSE, GetLastError() taken right after the call.
struct CallStatus {
  bool ok = false;
  std::uint32_t last_error = 0;
};

template <class T>
struct CallResult {
  bool ok = false;
  std::uint32_t last_error = 0;
  T value{};
};

inline constexpr std::uint32_t EDD_GET_DEVICE_INTERFACE_NAME = 0x00000001;

// MONITORENUMPROC: answering false stops the enumeration.
using MonitorEnumProc = bool (*)(MonitorHandle monitor, DeviceContext dc, const Rect* rect, std::intptr_t data);

class DisplayConfig {
 public:
  virtual ~DisplayConfig() = default;

  // EnumDisplayMonitors(NULL, NULL, proc, data).
  [[nodiscard]] virtual CallStatus enum_display_monitors(MonitorEnumProc proc, std::intptr_t data) = 0;
  // GetMonitorInfoW with a zero-filled MONITORINFOEXW.
  [[nodiscard]] virtual CallResult<MonitorInfo> get_monitor_info(MonitorHandle monitor) = 0;
  // EnumDisplayDevicesW(device, device_number, zero-filled DISPLAY_DEVICEW, flags).
  [[nodiscard]] virtual CallResult<DisplayDevice> enum_display_devices(std::u16string_view device,
                                                                       std::uint32_t device_number,
                                                                       std::uint32_t flags) = 0;
  // GetNumberOfPhysicalMonitorsFromHMONITOR, the count preset to 0.
  [[nodiscard]] virtual CallResult<std::uint32_t> get_number_of_physical_monitors(MonitorHandle monitor) = 0;
  // GetPhysicalMonitorsFromHMONITOR(monitor, monitors.size(), monitors.data()).
  [[nodiscard]] virtual CallStatus get_physical_monitors(MonitorHandle monitor,
                                                         std::span<PhysicalMonitor> monitors) = 0;
  // DestroyPhysicalMonitors(monitors.size(), monitors.data()).
  [[nodiscard]] virtual CallStatus destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) = 0;
  // GetVCPFeatureAndVCPFeatureReply(handle, code, NULL, &current, &maximum), both preset to 0.
  [[nodiscard]] virtual CallResult<VcpReply> get_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code) = 0;
  // SetVCPFeature(handle, code, value).
  [[nodiscard]] virtual CallStatus set_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code,
                                                   std::uint32_t value) = 0;
  // A plain sleep of the calling thread.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The process's instance over the system's displays.
[[nodiscard]] DisplayConfig& system_display_config();

}  // namespace brivon::platform
