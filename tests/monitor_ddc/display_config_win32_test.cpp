// The display-configuration layer against the displays of the system the tests run on (Windows
// builds only; under Wine, its one virtual display, where dxva2's calls are not implemented).
// Each method must answer what the call itself answers.
#ifdef _WIN32
#include "platform/display_config.hpp"

#include <windows.h>

#include <physicalmonitorenumerationapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivon::platform {
namespace {

template <std::size_t N>
std::wstring until_nul(const std::array<char16_t, N>& text) {
  std::wstring out;
  for (const char16_t unit : text) {
    if (unit == 0) break;
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

std::vector<MonitorHandle> every_monitor(DisplayConfig& displays) {
  std::vector<MonitorHandle> monitors;
  const auto enumerated = displays.enum_display_monitors(
      [](MonitorHandle monitor, DeviceContext, const Rect* rect, std::intptr_t data) {
        EXPECT_NE(rect, nullptr);
        reinterpret_cast<std::vector<MonitorHandle>*>(data)->push_back(monitor);
        return true;
      },
      reinterpret_cast<std::intptr_t>(&monitors));
  EXPECT_TRUE(enumerated.ok) << enumerated.last_error;
  return monitors;
}

TEST(DisplayConfigOnTheSystem, EveryMonitorsDeviceNameAndDeviceIds) {
  DisplayConfig& displays = system_display_config();
  const std::vector<MonitorHandle> monitors = every_monitor(displays);
  ASSERT_FALSE(monitors.empty());
  for (const MonitorHandle monitor : monitors) {
    MONITORINFOEXW system{};
    system.cbSize = sizeof system;
    ASSERT_TRUE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), reinterpret_cast<MONITORINFO*>(&system)));
    const auto info = displays.get_monitor_info(monitor);
    ASSERT_TRUE(info.ok) << info.last_error;
    const std::wstring device = until_nul(info.value.device);
    EXPECT_EQ(device, system.szDevice);
    EXPECT_TRUE(device.starts_with(L"\\\\.\\DISPLAY")) << device.c_str();

    struct Case {
      const char* name;
      std::uint32_t flags;
      bool interface_path;  // \\?\DISPLAY#...#{GUID}, the device interface's path
    };
    for (const Case c : {Case{"hardware id", 0, false}, Case{"interface name", EDD_GET_DEVICE_INTERFACE_NAME, true}}) {
      DISPLAY_DEVICEW expected{};
      expected.cb = sizeof expected;
      ASSERT_TRUE(EnumDisplayDevicesW(system.szDevice, 0, &expected, c.flags)) << c.name;
      const std::u16string name(device.begin(), device.end());
      const auto got = displays.enum_display_devices(name, 0, c.flags);
      ASSERT_TRUE(got.ok) << c.name << ": " << got.last_error;
      EXPECT_EQ(until_nul(got.value.device_id), expected.DeviceID) << c.name;
      EXPECT_EQ(until_nul(got.value.device_string), expected.DeviceString) << c.name;
      EXPECT_FALSE(until_nul(got.value.device_string).empty()) << c.name;
      EXPECT_EQ(until_nul(got.value.device_id).starts_with(L"\\\\?\\"), c.interface_path)
          << c.name << ": " << until_nul(got.value.device_id).c_str();
      // Past the adapter's last monitor the call answers FALSE, which the layer passes on.
      std::uint32_t number = 1;
      while (number < 64 && displays.enum_display_devices(name, number, c.flags).ok) ++number;
      EXPECT_LT(number, 64u) << c.name;
    }

    // dxva2 as the system answers it (Wine: not implemented, error 120).
    DWORD count = 0;
    const BOOL counted = GetNumberOfPhysicalMonitorsFromHMONITOR(reinterpret_cast<HMONITOR>(monitor), &count);
    const DWORD count_error = counted ? 0 : GetLastError();
    const auto physical = displays.get_number_of_physical_monitors(monitor);
    EXPECT_EQ(physical.ok, counted != FALSE);
    EXPECT_EQ(physical.last_error, count_error);
    if (counted) {
      EXPECT_EQ(physical.value, count);
    }
  }
}

TEST(DisplayConfigOnTheSystem, FailedCallsCarryTheirLastError) {
  DisplayConfig& displays = system_display_config();
  // A handle that names no monitor.
  const auto info = displays.get_monitor_info(0x7FFF1234);
  EXPECT_FALSE(info.ok);
  EXPECT_NE(info.last_error, 0u);
  const auto device = displays.enum_display_devices(u"\\\\.\\DISPLAY99", 0, 0);
  EXPECT_FALSE(device.ok);
}

}  // namespace
}  // namespace brivon::platform
#endif
