// One window: a top-level Win32 window whose client area is its page. Sizes in the window
// settings are logical pixels; the window multiplies them by its monitor's DPI / 96 when it is
// made and takes the rectangle Windows suggests when it moves to a monitor of another DPI. The
// program sees physical pixels only.
//
// Without decorations the window keeps its styles (WS_CAPTION for the system shadow and the
// system menu, WS_THICKFRAME when resizable) and removes the title bar itself in WM_NCCALCSIZE:
// a resizable window keeps the left, right and bottom resize borders Windows computes (invisible
// on Windows 10 and 11) and loses the caption and top border; a fixed-size one is client area
// all over. WM_NCHITTEST gives the resizable window its top edge back as a resize border where
// the page does not cover it: the page leaves a strip of that height uncovered at the top while the
// window is not maximized, since the web view's own window would answer every hit test over it.
//
// Until the page paints, and in the strips it leaves, the window shows the page's surface colour
// for the user's app theme (the style sheet's --surface), not the system's window colour.
#include <dwmapi.h>
#include <windowsx.h>

#include <cmath>

#include "platform/win32/framework/system.hpp"
#include "platform/win32/framework/win32_app.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32 {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"BrivonWindow";
constexpr wchar_t THEME_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

FwStatus register_class(WNDPROC procedure) {
  static const DWORD result = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = nullptr;  // WM_ERASEBKGND paints the page's surface colour
    window_class.lpszClassName = WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return GetLastError();
    return static_cast<DWORD>(ERROR_SUCCESS);
  }();
  if (result != ERROR_SUCCESS) return std::unexpected(system_error_text("could not register the window class", result));
  return {};
}

DWORD window_style(const WindowSettings& settings) {
  DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (settings.resizable) style |= WS_THICKFRAME;
  if (settings.minimizable) style |= WS_MINIMIZEBOX;
  if (settings.maximizable) style |= WS_MAXIMIZEBOX;
  return style;
}

DWORD window_ex_style(const WindowSettings& settings) {
  DWORD style = 0;
  if (settings.always_on_top) style |= WS_EX_TOPMOST;
  // A tool window has no taskbar button (and no place in Alt+Tab).
  style |= settings.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (!settings.focusable) style |= WS_EX_NOACTIVATE;
  return style;
}

int frame_height(UINT dpi) { return system_metric(SM_CYFRAME, dpi) + system_metric(SM_CXPADDEDBORDER, dpi); }

// The --surface colours of the pages' style sheet (ui/src/status.css), light and dark.
constexpr COLORREF LIGHT_SURFACE = RGB(0xf7, 0xf7, 0xfa);
constexpr COLORREF DARK_SURFACE = RGB(0x16, 0x16, 0x1b);

// The pages follow the app theme of the user's settings (Settings > Personalization > Colors):
// AppsUseLightTheme 0 is dark; no value (before Windows 10 1809) is light.
COLORREF surface_colour() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, THEME_KEY, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) !=
      ERROR_SUCCESS) {
    light = 1;
  }
  return light == 0 ? DARK_SURFACE : LIGHT_SURFACE;
}

using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// AdjustWindowRectExForDpi (Windows 10 1607), looked up once.
AdjustForDpiFn adjust_for_dpi() {
  static const auto function = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<AdjustForDpiFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")))
                  : nullptr;
  }();
  return function;
}

bool same_size(const RECT& a, const RECT& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

}  // namespace

Win32Window::~Win32Window() {
  // Windows are destroyed on the main thread (a close, or teardown); what is left here is a
  // window whose application went away without a teardown.
  if (window_ && app_.main().here()) destroy_quietly();
}

template <class F>
auto Win32Window::live(F work) -> decltype(work()) {
  return app_.main().run([this, &work]() -> decltype(work()) {
    if (!window_) return std::unexpected(join({"window ", settings_.label, " was closed"}));
    return work();
  });
}

int Win32Window::physical(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI));
}

SIZE Win32Window::frame() const {
  RECT outer{};
  RECT inner{};
  GetWindowRect(window_, &outer);
  GetClientRect(window_, &inner);
  return SIZE{(outer.right - outer.left) - (inner.right - inner.left),
              (outer.bottom - outer.top) - (inner.bottom - inner.top)};
}

SIZE Win32Window::frame_for(UINT dpi) const {
  if (dpi == frame_dpi_ || !window_) return frame();
  if (!settings_.decorations && !settings_.resizable) return SIZE{0, 0};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  RECT edges{0, 0, 0, 0};
  if (auto adjust = adjust_for_dpi(); !adjust || adjust(&edges, style, FALSE, ex_style, dpi) == FALSE) {
    // Without the DPI-aware form the frame is the present one, scaled.
    const SIZE now = frame();
    const int from = static_cast<int>(frame_dpi_ != 0 ? frame_dpi_ : USER_DEFAULT_SCREEN_DPI);
    return SIZE{MulDiv(now.cx, static_cast<int>(dpi), from), MulDiv(now.cy, static_cast<int>(dpi), from)};
  }
  // Without decorations WM_NCCALCSIZE keeps the left, right and bottom borders only.
  if (!settings_.decorations) return SIZE{edges.right - edges.left, edges.bottom};
  return SIZE{edges.right - edges.left, edges.bottom - edges.top};
}

SIZE Win32Window::defined_size(UINT dpi) const {
  const SIZE edges = frame_for(dpi);
  return SIZE{physical(settings_.size.width, dpi) + edges.cx, physical(settings_.size.height, dpi) + edges.cy};
}

SIZE Win32Window::outer_size_for(UINT dpi) const {
  if (!settings_.resizable) return defined_size(dpi);
  const SIZE edges = frame_for(dpi);
  RECT inner{};
  GetClientRect(window_, &inner);
  const int from = static_cast<int>(dpi_ != 0 ? dpi_ : USER_DEFAULT_SCREEN_DPI);
  return SIZE{MulDiv(inner.right - inner.left, static_cast<int>(dpi), from) + edges.cx,
              MulDiv(inner.bottom - inner.top, static_cast<int>(dpi), from) + edges.cy};
}

bool Win32Window::needs_restore() const {
  return IsIconic(window_) != FALSE || (!settings_.resizable && IsZoomed(window_) != FALSE);
}

FwResult<std::shared_ptr<Win32Window>> Win32Window::create(Win32App& app, const WindowSettings& settings) {
  if (settings.label.empty()) return std::unexpected("a window needs a label");
  if (!(settings.size.width >= 1 && settings.size.height >= 1 && settings.size.width <= 100000 &&
        settings.size.height <= 100000)) {
    return std::unexpected(join({"window ", settings.label, " has no usable size"}));
  }
  if (auto registered = register_class(procedure); !registered) return std::unexpected(registered.error());

  std::shared_ptr<Win32Window> self(new Win32Window(app, settings));
  // What Windows reports while the window is being made is no event of the program's.
  self->quiet_ = true;
  const std::wstring title = platform::win32::to_wide(settings.title);
  HWND window = CreateWindowExW(window_ex_style(settings), WINDOW_CLASS, title.c_str(), window_style(settings),
                                CW_USEDEFAULT, 0, 200, 200, nullptr, nullptr, GetModuleHandleW(nullptr), self.get());
  if (!window) {
    return std::unexpected(system_error_text(join({"could not create window ", settings.label}), GetLastError()));
  }
  self->dpi_ = window_dpi(window);
  self->frame_dpi_ = self->dpi_;
  self->surface_ = surface_colour();
  // The frame as it now is: with decorations off, WM_NCCALCSIZE has already taken the title bar.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  self->apply_client_size();
  if (settings.center) {
    RECT outer{};
    GetWindowRect(window, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor) != FALSE) {
      const RECT& area = monitor.rcWork;
      const LONG x = area.left + std::max(0L, ((area.right - area.left) - (outer.right - outer.left)) / 2);
      const LONG y = area.top + std::max(0L, ((area.bottom - area.top) - (outer.bottom - outer.top)) / 2);
      SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (!settings.decorations && settings.shadow) {
    // DWM draws the shadow of a window without a frame only when a frame reaches into it.
    const MARGINS margins{0, 0, 1, 0};
    (void)DwmExtendFrameIntoClientArea(window, &margins);
  }
  if (!settings.closable) EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  app.set_window_icons(window, self->dpi_);

  WebViewOptions options;
  options.label = settings.label;
  options.page = settings.page;
  options.transport_script = bridge::transport_script(settings.label);
  options.zoom_hotkeys = settings.zoom_hotkeys;
  options.autofill = settings.autofill;
  options.javascript = settings.javascript;
  options.drag_drop = settings.drag_drop;
  auto view = app.pages().create(window, options, *self);
  if (!view || !*view) {
    self->destroy_quietly();
    return std::unexpected(join({"could not create the page of window ", settings.label, ": ",
                                 view ? std::string("no web view") : view.error()}));
  }
  self->view_ = std::move(*view);
  self->view_->set_background(self->surface_);
  self->view_->set_visible(false);
  self->place_page();
  GetWindowRect(window, &self->last_rect_);
  self->quiet_ = false;
  if (settings.visible) {
    if (auto shown = self->show(); !shown) return std::unexpected(shown.error());
    if (settings.maximized && settings.maximizable) ShowWindow(window, SW_MAXIMIZE);
  }
  return self;
}

void Win32Window::apply_client_size() {
  const SIZE size = defined_size(dpi_);
  SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Win32Window::top_strip() const {
  if (settings_.decorations || !settings_.resizable || IsZoomed(window_) != FALSE || dpi_ == 0) return 0;
  return frame_height(dpi_);
}

void Win32Window::place_page() {
  if (!view_) return;
  RECT client{};
  GetClientRect(window_, &client);
  client.top = std::min(client.bottom, client.top + top_strip());
  view_->set_bounds(client);
}

bool Win32Window::place_at(POINT position) {
  RECT outer{};
  GetWindowRect(window_, &outer);
  const SIZE now{outer.right - outer.left, outer.bottom - outer.top};
  const RECT target{position.x, position.y, position.x + now.cx, position.y + now.cy};
  const UINT target_dpi = app_.calls().monitor_dpi ? app_.calls().monitor_dpi(target) : 0;
  if (target_dpi == 0 || target_dpi == dpi_) {
    return SetWindowPos(window_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) !=
           FALSE;
  }
  // Another monitor's DPI: the window takes the size it has there in the same move, so that its
  // placement is computed from the size it ends up with (WM_DPICHANGED then finds it done).
  const SIZE size = outer_size_for(target_dpi);
  dpi_ = target_dpi;
  dpi_changing_ = true;
  const BOOL moved =
      SetWindowPos(window_, nullptr, position.x, position.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  dpi_changing_ = false;
  frame_dpi_ = dpi_;
  place_page();
  window_event(WindowEvent::Kind::ScaleFactorChanged);
  return moved != FALSE;
}

void Win32Window::restore(bool activate) {
  // A window minimized from maximized comes back maximized first; a fixed-size one goes back to
  // its own size as well.
  for (int tries = 0; tries < 2 && needs_restore(); ++tries) {
    ShowWindow(window_, activate ? SW_RESTORE : SW_SHOWNOACTIVATE);
  }
  if (!settings_.resizable) apply_client_size();
  if (pending_position_) {
    (void)place_at(*pending_position_);
    pending_position_.reset();
  }
}

void Win32Window::theme_changed() {
  const COLORREF now = surface_colour();
  if (now == surface_) return;
  surface_ = now;
  if (view_) view_->set_background(surface_);
  InvalidateRect(window_, nullptr, TRUE);
}

void Win32Window::destroy_quietly() {
  if (!window_) return;
  quiet_ = true;
  view_.reset();
  DestroyWindow(window_);
}

void Win32Window::window_event(WindowEvent::Kind kind) {
  if (quiet_) return;
  WindowEvent event(kind);
  app_.window_event(*this, event);
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Win32Window::calc_size(WPARAM wparam, LPARAM lparam) {
  if (settings_.decorations) return DefWindowProcW(window_, WM_NCCALCSIZE, wparam, lparam);
  RECT* proposed =
      wparam != FALSE ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
  if (!settings_.resizable) return 0;  // the whole window is client area
  const LONG top = proposed->top;
  const LRESULT result = DefWindowProcW(window_, WM_NCCALCSIZE, wparam, lparam);
  proposed->top = top;
  // A maximized window reaches past the monitor by its frame; keep the page on screen.
  if (IsZoomed(window_) && dpi_ != 0) proposed->top += frame_height(dpi_);
  return result;
}

LRESULT Win32Window::hit_test(WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefWindowProcW(window_, WM_NCHITTEST, wparam, lparam);
  if (settings_.decorations || !settings_.resizable || result != HTCLIENT || IsZoomed(window_) || dpi_ == 0) {
    return result;
  }
  RECT outer{};
  GetWindowRect(window_, &outer);
  const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  const int border = frame_height(dpi_);
  if (point.y >= outer.top + std::max(border, top_strip())) return result;
  if (point.x < outer.left + border) return HTTOPLEFT;
  if (point.x >= outer.right - border) return HTTOPRIGHT;
  return HTTOP;
}

void Win32Window::min_max_info(MINMAXINFO& info) const {
  if (dpi_ == 0 || !window_) return;
  // While the DPI changes, the window is being sized for the new DPI: its frame is that DPI's.
  const SIZE edges = dpi_changing_ ? frame_for(dpi_) : frame();
  auto track = [&](const LogicalSize& size) {
    return POINT{physical(size.width, dpi_) + edges.cx, physical(size.height, dpi_) + edges.cy};
  };
  if (!settings_.resizable) {
    info.ptMinTrackSize = info.ptMaxTrackSize = track(settings_.size);
    return;
  }
  if (settings_.min_size) info.ptMinTrackSize = track(*settings_.min_size);
  if (settings_.max_size) info.ptMaxTrackSize = track(*settings_.max_size);
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      return calc_size(wparam, lparam);
    case WM_NCHITTEST:
      return hit_test(wparam, lparam);
    case WM_GETMINMAXINFO:
      min_max_info(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_DPICHANGED: {
      // The same DPI: a move of ours that already sized the window for its new monitor.
      if (HIWORD(wparam) == dpi_) return 0;
      dpi_ = HIWORD(wparam);
      app_.set_window_icons(window_, dpi_);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      dpi_changing_ = true;
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      dpi_changing_ = false;
      frame_dpi_ = dpi_;
      place_page();
      window_event(WindowEvent::Kind::ScaleFactorChanged);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window_, &client);
      auto* context = reinterpret_cast<HDC>(wparam);
      SetDCBrushColor(context, surface_);
      FillRect(context, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      return 1;
    }
    case WM_SETTINGCHANGE:
      if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
        theme_changed();
      }
      break;
    case WM_MOVE: {
      if (view_) view_->parent_moved();
      RECT now{};
      GetWindowRect(window_, &now);
      const bool moved = now.left != last_rect_.left || now.top != last_rect_.top;
      last_rect_ = now;
      if (moved) window_event(WindowEvent::Kind::Moved);
      return 0;
    }
    case WM_SIZE: {
      place_page();
      if (view_) {
        view_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(window_) != FALSE);
      }
      RECT now{};
      GetWindowRect(window_, &now);
      const bool resized = !same_size(now, last_rect_);
      last_rect_ = now;
      if (resized) window_event(WindowEvent::Kind::Resized);
      return 0;
    }
    case WM_SHOWWINDOW:
      if (view_) view_->set_visible(wparam != FALSE && IsIconic(window_) == FALSE);
      break;
    case WM_ACTIVATE:
      window_event(LOWORD(wparam) == WA_INACTIVE ? WindowEvent::Kind::Unfocused : WindowEvent::Kind::Focused);
      break;
    case WM_SETFOCUS:
      if (view_) view_->focus();
      return 0;
    case WM_ENDSESSION:
      // Sent to each top-level window, in an order of the system's: whichever of ours hears it
      // first ends the run.
      if (wparam != FALSE) app_.end_with_session();
      return 0;
    case WM_CLOSE: {
      WindowEvent event(WindowEvent::Kind::CloseRequested);
      if (!quiet_) app_.window_event(*this, event);
      if (!event.close_prevented()) DestroyWindow(window_);
      return 0;
    }
    case WM_DESTROY: {
      // The application drops its reference below; keep the object until this handler is done
      // (none is left when the object's own destructor destroys the window).
      auto keep = weak_from_this().lock();
      window_event(WindowEvent::Kind::Destroyed);
      view_.reset();
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      app_.window_destroyed(settings_.label);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

bool Win32Window::local_origin() const { return window_ && view_ && view_->local_origin(); }

void Win32Window::run_script(std::string script) {
  if (!app_.main().here()) {
    app_.main().post([weak = weak_from_this(), script = std::move(script)]() mutable {
      if (auto window = weak.lock()) window->run_script(std::move(script));
    });
    return;
  }
  if (window_ && view_) view_->run_script(script);
}

void Win32Window::web_message(std::string_view, std::string text) {
  if (!window_) return;
  bridge::handle_message(app_, shared_from_this(), text);
}

void Win32Window::open_link(const std::string& url) { app_.open_link(url); }

FwResult<bool> Win32Window::is_visible() {
  return live([this]() -> FwResult<bool> { return IsWindowVisible(window_) != FALSE; });
}

FwResult<PhysicalSize> Win32Window::outer_size() {
  return live([this]() -> FwResult<PhysicalSize> {
    if (needs_restore()) {
      // The size it comes back with, not that of its minimized or maximized form.
      SIZE size{};
      if (!settings_.resizable) {
        size = defined_size(dpi_);
      } else {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        if (GetWindowPlacement(window_, &placement) == FALSE) {
          return std::unexpected(system_error_text("could not read the window's size", GetLastError()));
        }
        size = SIZE{placement.rcNormalPosition.right - placement.rcNormalPosition.left,
                    placement.rcNormalPosition.bottom - placement.rcNormalPosition.top};
      }
      return PhysicalSize{static_cast<std::uint32_t>(size.cx), static_cast<std::uint32_t>(size.cy)};
    }
    RECT outer{};
    if (GetWindowRect(window_, &outer) == FALSE) {
      return std::unexpected(system_error_text("could not read the window's size", GetLastError()));
    }
    return PhysicalSize{static_cast<std::uint32_t>(outer.right - outer.left),
                        static_cast<std::uint32_t>(outer.bottom - outer.top)};
  });
}

FwStatus Win32Window::set_position(PhysicalPosition position) {
  return live([this, position]() -> FwStatus {
    if (needs_restore()) {
      // Moving a minimized window moves its icon; the place is taken when it is shown.
      pending_position_ = POINT{position.x, position.y};
      return {};
    }
    if (!place_at(POINT{position.x, position.y})) {
      return std::unexpected(system_error_text("could not move the window", GetLastError()));
    }
    return {};
  });
}

FwStatus Win32Window::show() {
  return live([this]() -> FwStatus {
    const bool activate = settings_.focus && settings_.focusable;
    if (needs_restore()) {
      restore(activate);
    } else {
      ShowWindow(window_, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
    }
    return {};
  });
}

FwStatus Win32Window::hide() {
  return live([this]() -> FwStatus {
    ShowWindow(window_, SW_HIDE);
    return {};
  });
}

FwStatus Win32Window::unminimize() {
  return live([this]() -> FwStatus {
    if (IsIconic(window_) != FALSE) ShowWindow(window_, SW_RESTORE);
    return {};
  });
}

FwStatus Win32Window::set_focus() {
  return live([this]() -> FwStatus {
    if (IsWindowVisible(window_) == FALSE || !settings_.focusable) return {};
    // Windows may refuse the foreground to a process the user is not working with; the window
    // then flashes in the taskbar instead, which is no failure of ours.
    SetForegroundWindow(window_);
    if (view_) view_->focus();
    return {};
  });
}

FwStatus Win32Window::page_minimize() {
  return live([this]() -> FwStatus {
    ShowWindow(window_, SW_MINIMIZE);
    return {};
  });
}

FwStatus Win32Window::start_dragging() {
  return live([this]() -> FwStatus {
    // The page asks once its press has been seen; a move loop needs the button still down.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    if ((GetAsyncKeyState(button) & 0x8000) == 0) {
      return std::unexpected(join({"window ", settings_.label, " has no pointer press to move from"}));
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    ReleaseCapture();
    // Posted, so that the page's call is answered before the move loop starts.
    PostMessageW(
        window_, WM_NCLBUTTONDOWN, HTCAPTION,
        MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(cursor.x)), static_cast<WORD>(static_cast<SHORT>(cursor.y))));
    return {};
  });
}

FwStatus Win32Window::toggle_maximize() {
  return live([this]() -> FwStatus {
    if (!settings_.maximizable) return {};
    ShowWindow(window_, IsZoomed(window_) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  });
}

FwResult<bool> Win32Window::is_maximized() {
  return live([this]() -> FwResult<bool> { return IsZoomed(window_) != FALSE; });
}

FwResult<bool> Win32Window::is_focused() {
  return live([this]() -> FwResult<bool> { return GetForegroundWindow() == window_; });
}

FwResult<double> Win32Window::scale_factor() {
  return live([this]() -> FwResult<double> { return static_cast<double>(dpi_) / USER_DEFAULT_SCREEN_DPI; });
}

FwResult<std::string> Win32Window::title() {
  return live([this]() -> FwResult<std::string> {
    const int length = GetWindowTextLengthW(window_);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(window_, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return platform::win32::to_utf8(text);
  });
}

}  // namespace brivon::platform::framework::win32
