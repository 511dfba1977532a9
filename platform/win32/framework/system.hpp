#pragma once
// Small Win32 pieces of the host: DPI awareness and scale, icons from RGBA pixels. The DPI
// functions of Windows 8.1 and 10 are looked up at run time, so that the program still starts
// where they are missing and falls back to the older forms.
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

// The parts one after the other. The host's texts are built with this rather than fmt, whose
// header-only form adds some 15 KB of code to every file that formats.
[[nodiscard]] std::string join(std::initializer_list<std::string_view> parts);

// "<what>: <system message> (0xXXXXXXXX)" for a Windows error code or HRESULT.
[[nodiscard]] std::string system_error_text(std::string_view what, std::uint32_t code);

// Makes the process per-monitor DPI aware (v2, else v1, else system aware). Call before any
// window exists.
void enable_per_monitor_dpi();
// The DPI of the window's monitor (96 is 100 %).
[[nodiscard]] UINT window_dpi(HWND window);
// GetSystemMetrics for a DPI.
[[nodiscard]] int system_metric(int index, UINT dpi);

// An icon of the image's own size from its RGBA pixels; DestroyIcon it.
[[nodiscard]] FwResult<HICON> icon_from_image(const Image& image);

// Asks Windows not to wrap the process's TIMERPROC calls in its handler that swallows every
// exception (UOI_TIMERPROC_EXCEPTION_SUPPRESSION set to FALSE), as the SetTimer reference
// recommends before any timer: a fault in a timer callback of any code in the process then
// reaches the crash filter. Call at start, before any timer exists.
void stop_timer_exception_suppression();

}  // namespace brivon::platform::framework::win32
