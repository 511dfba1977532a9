#include "platform/win32/framework/system.hpp"

#include <cstring>
#include <vector>

#include "platform/system_error.hpp"

namespace brivon::platform::framework::win32 {

std::string join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (auto part : parts) out += part;
  return out;
}

std::string system_error_text(std::string_view what, std::uint32_t code) {
  char hex[] = "(0x00000000)";
  for (int digit = 0; digit < 8; ++digit) hex[10 - digit] = "0123456789ABCDEF"[(code >> (4 * digit)) & 0xFu];
  auto message = system_error::windows_message(code);
  return message ? join({what, ": ", *message, " ", hex}) : join({what, ": ", hex});
}

namespace {

template <class Function>
Function lookup(const wchar_t* module, const char* name) {
  HMODULE library = GetModuleHandleW(module);
  if (!library) library = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetAwarenessFn = HRESULT(WINAPI*)(int);
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using MetricsForDpiFn = int(WINAPI*)(int, UINT);

constexpr int PROCESS_PER_MONITOR_AWARE = 2;  // PROCESS_DPI_AWARENESS of shcore
constexpr int MONITOR_EFFECTIVE_DPI = 0;      // MONITOR_DPI_TYPE of shcore

}  // namespace

void enable_per_monitor_dpi() {
  if (auto set_context = lookup<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE) return;
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != FALSE) return;
  }
  if (auto set_awareness = lookup<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_AWARE))) return;
  }
  SetProcessDPIAware();
}

UINT window_dpi(HWND window) {
  static const auto for_window = lookup<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (for_window) {
    if (UINT dpi = for_window(window); dpi != 0) return dpi;
  }
  static const auto for_monitor = lookup<DpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (for_monitor) {
    UINT x = 0;
    UINT y = 0;
    if (SUCCEEDED(for_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), MONITOR_EFFECTIVE_DPI, &x, &y)) &&
        x != 0) {
      return x;
    }
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

int system_metric(int index, UINT dpi) {
  static const auto for_dpi = lookup<MetricsForDpiFn>(L"user32.dll", "GetSystemMetricsForDpi");
  if (for_dpi) return for_dpi(index, dpi);
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(window_dpi(nullptr)));
}

FwResult<HICON> icon_from_image(const Image& image) {
  const std::size_t needed = static_cast<std::size_t>(image.width) * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      image.rgba.size() != needed) {
    return std::unexpected(
        join({"an image of ", std::to_string(image.width), " x ", std::to_string(image.height), " pixels needs ",
              std::to_string(needed), " bytes, it has ", std::to_string(image.rgba.size())}));
  }
  const auto width = static_cast<LONG>(image.width);
  const auto height = static_cast<LONG>(image.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  header.bV5Height = -height;  // rows from the top, as the image has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (screen) ReleaseDC(nullptr, screen);
  if (!colour || !bits) return std::unexpected(system_error_text("could not make an icon bitmap", GetLastError()));
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < needed; i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // The alpha channel decides; the mask only has to exist (all zero: nothing masked out).
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>((width + 15) / 16 * 2) * static_cast<std::size_t>(height));
  HBITMAP mask = CreateBitmap(width, height, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  const DWORD error = GetLastError();
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  if (!icon) return std::unexpected(system_error_text("could not make an icon", error));
  return icon;
}

namespace {

// UOI_TIMERPROC_EXCEPTION_SUPPRESSION of SetUserObjectInformationW (winuser.h), which older
// MinGW-w64 headers lack.
constexpr int TIMERPROC_EXCEPTION_SUPPRESSION = 7;
#ifdef UOI_TIMERPROC_EXCEPTION_SUPPRESSION
static_assert(UOI_TIMERPROC_EXCEPTION_SUPPRESSION == TIMERPROC_EXCEPTION_SUPPRESSION);
#endif

}  // namespace

void stop_timer_exception_suppression() {
  BOOL suppress = FALSE;
  // Where the setting is unknown (Wine refuses it) the call fails and nothing changes; the
  // program's own work never runs in a TIMERPROC.
  (void)SetUserObjectInformationW(GetCurrentProcess(), TIMERPROC_EXCEPTION_SUPPRESSION, &suppress, sizeof(suppress));
}

}  // namespace brivon::platform::framework::win32
