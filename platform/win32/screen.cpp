#include "platform/win32/screen.hpp"

#include <windows.h>

namespace brivon::platform::win32 {

static_assert(sizeof(MONITORINFO) == 40);

std::optional<framework::PhysicalPosition> cursor_position() {
  POINT point{};
  if (GetCursorPos(&point) == FALSE) return std::nullopt;
  return framework::PhysicalPosition{point.x, point.y};
}

std::optional<framework::ScreenRect> work_area_near(framework::PhysicalPosition point) {
  HMONITOR monitor = MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof(MONITORINFO);
  if (GetMonitorInfoW(monitor, &info) == FALSE) return std::nullopt;
  return framework::ScreenRect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

}  // namespace brivon::platform::win32
