#pragma once
// The pointer position and the work area of the monitor nearest a point, from user32, for the
// Windows framework's App::cursor_position and App::work_area_near.
#include <optional>

#include "platform/framework/framework.hpp"

namespace brivon::platform::win32 {

// GetCursorPos; empty when the call returns FALSE, whatever the last error says.
[[nodiscard]] std::optional<framework::PhysicalPosition> cursor_position();

// MonitorFromPoint with MONITOR_DEFAULTTONEAREST, then GetMonitorInfoW with a zeroed MONITORINFO
// of cbSize 40; the answer is its rcWork, empty when GetMonitorInfoW returns FALSE.
[[nodiscard]] std::optional<framework::ScreenRect> work_area_near(framework::PhysicalPosition point);

}  // namespace brivon::platform::win32
