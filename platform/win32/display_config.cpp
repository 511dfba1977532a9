#include "platform/display_config.hpp"

#include <windows.h>

#include <physicalmonitorenumerationapi.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

// MinGW has no lowlevelmonitorconfigurationapi.h: the two calls as dxva2 documents and exports them.
extern "C" {
typedef enum _MC_VCP_CODE_TYPE { MC_MOMENTARY, MC_SET_PARAMETER } MC_VCP_CODE_TYPE, *LPMC_VCP_CODE_TYPE;
BOOL WINAPI GetVCPFeatureAndVCPFeatureReply(HANDLE hMonitor, BYTE bVCPCode, LPMC_VCP_CODE_TYPE pvct,
                                            LPDWORD pdwCurrentValue, LPDWORD pdwMaximumValue);
BOOL WINAPI SetVCPFeature(HANDLE hMonitor, BYTE bVCPCode, DWORD dwNewValue);
}

namespace brivon::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

HMONITOR to_hmonitor(MonitorHandle monitor) {
  return reinterpret_cast<HMONITOR>(monitor);
}

HANDLE to_handle(PhysicalMonitorHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

template <std::size_t N>
std::array<char16_t, N> copy_wide(const WCHAR (&text)[N]) {
  std::array<char16_t, N> out{};
  std::copy_n(reinterpret_cast<const char16_t*>(text), N, out.begin());
  return out;
}

// The caller's callback behind the system's MONITORENUMPROC.
struct Enumeration {
  MonitorEnumProc proc;
  std::intptr_t data;
};

BOOL CALLBACK forward_monitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data) {
  const auto* enumeration = reinterpret_cast<const Enumeration*>(data);
  Rect area;
  if (rect != nullptr) {
    area = Rect{rect->left, rect->top, rect->right, rect->bottom};
  }
  return enumeration->proc(reinterpret_cast<MonitorHandle>(monitor), reinterpret_cast<DeviceContext>(dc),
                           rect != nullptr ? &area : nullptr, enumeration->data)
             ? TRUE
             : FALSE;
}

class Win32DisplayConfig final : public DisplayConfig {
 public:
  CallStatus enum_display_monitors(MonitorEnumProc proc, std::intptr_t data) override {
    Enumeration enumeration{proc, data};
    if (EnumDisplayMonitors(nullptr, nullptr, forward_monitor, reinterpret_cast<LPARAM>(&enumeration)) == FALSE) {
      return {false, GetLastError()};
    }
    return {true, 0};
  }

  CallResult<MonitorInfo> get_monitor_info(MonitorHandle monitor) override {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    static_assert(sizeof(MONITORINFOEXW) == 104);
    if (GetMonitorInfoW(to_hmonitor(monitor), reinterpret_cast<MONITORINFO*>(&info)) == FALSE) {
      return {false, GetLastError(), {}};
    }
    return {true, 0, MonitorInfo{copy_wide(info.szDevice)}};
  }

  CallResult<DisplayDevice> enum_display_devices(std::u16string_view device, std::uint32_t device_number,
                                                 std::uint32_t flags) override {
    const std::wstring name(device.begin(), device.end());
    DISPLAY_DEVICEW display{};
    display.cb = sizeof(display);
    static_assert(sizeof(DISPLAY_DEVICEW) == 840);
    if (EnumDisplayDevicesW(name.c_str(), device_number, &display, flags) == FALSE) {
      return {false, GetLastError(), {}};
    }
    return {true, 0, DisplayDevice{copy_wide(display.DeviceString), copy_wide(display.DeviceID)}};
  }

  CallResult<std::uint32_t> get_number_of_physical_monitors(MonitorHandle monitor) override {
    DWORD count = 0;
    if (GetNumberOfPhysicalMonitorsFromHMONITOR(to_hmonitor(monitor), &count) == FALSE) {
      return {false, GetLastError(), 0};
    }
    return {true, 0, count};
  }

  CallStatus get_physical_monitors(MonitorHandle monitor, std::span<PhysicalMonitor> monitors) override {
    std::vector<PHYSICAL_MONITOR> array(monitors.size());
    if (GetPhysicalMonitorsFromHMONITOR(to_hmonitor(monitor), static_cast<DWORD>(array.size()), array.data()) ==
        FALSE) {
      return {false, GetLastError()};
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
      monitors[i].handle = reinterpret_cast<PhysicalMonitorHandle>(array[i].hPhysicalMonitor);
      monitors[i].description = copy_wide(array[i].szPhysicalMonitorDescription);
    }
    return {true, 0};
  }

  CallStatus destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) override {
    std::vector<PHYSICAL_MONITOR> array(monitors.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      array[i].hPhysicalMonitor = to_handle(monitors[i].handle);
      std::copy(monitors[i].description.begin(), monitors[i].description.end(),
                reinterpret_cast<char16_t*>(array[i].szPhysicalMonitorDescription));
    }
    if (DestroyPhysicalMonitors(static_cast<DWORD>(array.size()), array.data()) == FALSE) {
      return {false, GetLastError()};
    }
    return {true, 0};
  }

  CallResult<VcpReply> get_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code) override {
    DWORD current = 0;
    DWORD maximum = 0;
    if (GetVCPFeatureAndVCPFeatureReply(to_handle(handle), code, nullptr, &current, &maximum) == FALSE) {
      return {false, GetLastError(), {}};
    }
    return {true, 0, VcpReply{current, maximum}};
  }

  CallStatus set_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code, std::uint32_t value) override {
    if (SetVCPFeature(to_handle(handle), code, value) == FALSE) {
      return {false, GetLastError()};
    }
    return {true, 0};
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

DisplayConfig& system_display_config() {
  static Win32DisplayConfig instance;
  return instance;
}

}  // namespace brivon::platform
