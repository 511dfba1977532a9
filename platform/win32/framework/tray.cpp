// The tray icon through Shell_NotifyIconW with NOTIFYICON_VERSION_4. The icon has a hidden
// top-level window of its own: the shell sends it the icon's callback messages, and the
// "TaskbarCreated" broadcast (a new Explorer, or one that restarted), which message-only windows
// never receive; the icon is then added again. An add the shell does not take (at logon Explorer
// may answer ERROR_TIMEOUT long after it has broadcast "TaskbarCreated") is tried again on a
// timer until the icon is in, and so is NIM_SETVERSION. A call that times out may still have been
// applied, so the shell's answer to NIM_SETVERSION does not decide how a callback is read: each
// one is read by its layout (version 4 puts the icon's id in the high word of lParam, the older
// form puts it in wParam and leaves that high word zero). The menu opens on the shell's WM_CONTEXTMENU (right click, or
// Shift+F10 and the menu key on a selected icon) through TrackPopupMenu, with the window in the
// foreground first so that a click elsewhere closes it. A keyboard selection (Space or Enter on
// the selected icon) counts as a left click's release.
#include <windowsx.h>

#include <cstdio>

#include "platform/win32/framework/system.hpp"
#include "platform/win32/framework/win32_app.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32 {
namespace {

constexpr wchar_t TRAY_WINDOW_CLASS[] = L"BrivonTrayWindow";
constexpr UINT ICON_ID = 1;
constexpr ULONGLONG FAST_RETRY_PERIOD_MS = 120000;
constexpr UINT FAST_RETRY_MS = 2000;
constexpr UINT SLOW_RETRY_MS = 30000;

// Menu texts are shown as given: an ampersand would otherwise mark the next letter.
std::wstring menu_text(std::string_view text) {
  std::wstring out;
  for (wchar_t c : platform::win32::to_wide(text)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

}  // namespace

UINT tray_retry_delay_ms(ULONGLONG failing_ms) {
  return failing_ms < FAST_RETRY_PERIOD_MS ? FAST_RETRY_MS : SLOW_RETRY_MS;
}

FwResult<std::unique_ptr<TrayIcon>> TrayIcon::create(Win32App& app, TrayIconSettings settings) {
  static const DWORD registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = TRAY_WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return GetLastError();
    return static_cast<DWORD>(ERROR_SUCCESS);
  }();
  if (registered != ERROR_SUCCESS) {
    return std::unexpected(system_error_text("could not register the tray window class", registered));
  }

  std::unique_ptr<TrayIcon> tray(new TrayIcon(app, std::move(settings)));
  if (tray->settings_.icon) {
    tray->own_icons_ = std::make_unique<IconSet>(tray->settings_.icon);
    if (tray->own_icons_->empty()) {
      return std::unexpected(join({"could not make the tray icon: ", tray->own_icons_->error()}));
    }
  }
  if (tray->settings_.menu) {
    tray->menu_ = CreatePopupMenu();
    if (!tray->menu_) return std::unexpected(system_error_text("could not make the tray menu", GetLastError()));
    UINT command = 1;
    for (const auto& item : tray->settings_.menu->items) {
      const std::wstring text = menu_text(item.text);
      AppendMenuW(tray->menu_, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), command++, text.c_str());
    }
  }
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), tray.get());
  if (!tray->window_) return std::unexpected(system_error_text("could not create the tray window", GetLastError()));
  // An elevated process would otherwise not hear from a non-elevated Explorer.
  if (tray->taskbar_created_ != 0) {
    ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  }
  // Without a notification area yet (Explorer still starting) the icon comes with
  // "TaskbarCreated" or the retry timer, whichever is first.
  (void)tray->add();
  return tray;
}

TrayIcon::~TrayIcon() {
  if (window_) {
    KillTimer(window_, RETRY_TIMER);
    if (added_) {
      NOTIFYICONDATAW removal = data(0);
      app_.calls().notify_icon(NIM_DELETE, &removal);
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (menu_) DestroyMenu(menu_);
}

HICON TrayIcon::current_icon(UINT dpi) {
  IconSet& icons = own_icons_ ? *own_icons_ : app_.icons();
  if (icons.empty()) return LoadIconW(nullptr, IDI_APPLICATION);
  // The notification area draws small icons at the DPI of the taskbar's monitor; the hidden
  // tray window sits on the primary one, where the taskbar is.
  return icons.at(small_icon_size(dpi != 0 ? dpi : window_dpi(window_)));
}

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = ICON_ID;
  data.uFlags = flags;
  return data;
}

bool TrayIcon::add() {
  NOTIFYICONDATAW icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  icon.uCallbackMessage = CALLBACK_MESSAGE;
  icon.hIcon = current_icon();
  const std::wstring tip = platform::win32::to_wide(settings_.tooltip);
  // The tooltip holds 127 units; a cut never splits a surrogate pair.
  std::size_t length = std::min(tip.size(), std::size(icon.szTip) - 1);
  if (length > 0 && length < tip.size() && IS_HIGH_SURROGATE(tip[length - 1])) --length;
  tip.copy(icon.szTip, length);
  icon.szTip[length] = L'\0';
  // A restarted Explorer has forgotten the old icon; one still known (an add that timed out but
  // went through) is replaced.
  if (app_.calls().notify_icon(NIM_ADD, &icon) == FALSE) {
    const DWORD error = GetLastError();
    if (app_.calls().notify_icon(NIM_MODIFY, &icon) == FALSE) {
      // Lost with a restarted shell: the add is the step that fails now, measured afresh.
      if (added_) recovered({});
      added_ = false;
      version_set_ = false;
      failed("could not add the tray icon; trying again until the taskbar takes it", error);
      return false;
    }
  }
  if (!added_) recovered("the tray icon is in the notification area after ");
  added_ = true;
  // A new shell (or one that took the add just now) knows no version of this icon yet.
  version_set_ = false;
  return set_version();
}

bool TrayIcon::set_version() {
  NOTIFYICONDATAW version = data(0);
  version.uVersion = NOTIFYICON_VERSION_4;
  if (app_.calls().notify_icon(NIM_SETVERSION, &version) == FALSE) {
    failed("the notification area did not take version 4 of the tray icon; trying again, and reading its "
           "messages in either form meanwhile",
           GetLastError());
    return false;
  }
  recovered("the notification area took version 4 of the tray icon after ");
  version_set_ = true;
  KillTimer(window_, RETRY_TIMER);
  return true;
}

void TrayIcon::failed(std::string_view first_note, DWORD error) {
  ++failed_tries_;
  if (!failing_since_) {
    failing_since_ = app_.calls().tick_count();
    app_.note(LogLevel::Warn, system_error_text(first_note, error));
  }
  schedule_retry();
}

void TrayIcon::recovered(std::string_view note) {
  if (failing_since_ && !note.empty()) {
    app_.note(LogLevel::Info, join({note, std::to_string(failed_tries_),
                                    failed_tries_ == 1 ? " failed try" : " failed tries"}));
  }
  failing_since_.reset();
  failed_tries_ = 0;
}

void TrayIcon::schedule_retry() {
  const UINT delay = tray_retry_delay_ms(app_.calls().tick_count() - failing_since_.value_or(0));
  if (app_.calls().set_timer(window_, RETRY_TIMER, delay) == 0) {
    app_.note(LogLevel::Warn, system_error_text("could not start the tray icon's retry timer", GetLastError()));
  }
}

LRESULT CALLBACK TrayIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<TrayIcon*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT TrayIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == CALLBACK_MESSAGE) {
    if (HIWORD(lparam) == ICON_ID) {
      // Version 4: the event in the low word of lParam, the icon's id in the high word, and the
      // event's anchor point (screen coordinates) in wParam.
      callback(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
    } else if (HIWORD(lparam) == 0 && wparam == ICON_ID) {
      // The older form: the icon's id in wParam, the event in lParam, the point where the
      // message was sent from; no WM_CONTEXTMENU comes, the menu opens on the right release.
      const DWORD position = GetMessagePos();
      const POINT anchor{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
      const auto event = static_cast<UINT>(lparam);
      callback(event, anchor);
      if (event == WM_RBUTTONUP) show_menu(anchor);
    }
    return 0;
  }
  if (message == WM_TIMER && wparam == RETRY_TIMER) {
    KillTimer(window_, RETRY_TIMER);
    if (!added_) {
      (void)add();
    } else if (!version_set_) {
      (void)set_version();
    }
    return 0;
  }
  if (message == WM_ENDSESSION) {
    // Sent to each top-level window: whichever of ours hears it first ends the run.
    if (wparam != FALSE) app_.end_with_session();
    return 0;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    (void)add();
    return 0;
  }
  if (message == WM_DPICHANGED) {
    // The icon of the new size (the shell keeps the one it was given), for the DPI the message
    // carries.
    if (added_) {
      NOTIFYICONDATAW icon = data(NIF_ICON);
      icon.hIcon = current_icon(HIWORD(wparam));
      (void)app_.calls().notify_icon(NIM_MODIFY, &icon);
    }
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void TrayIcon::callback(UINT event, POINT anchor) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  using State = TrayIconEvent::ButtonState;
  switch (event) {
    case WM_LBUTTONDOWN:
      report(Kind::Click, Button::Left, State::Down, anchor);
      break;
    case WM_LBUTTONUP:
      report(Kind::Click, Button::Left, State::Up, anchor);
      if (settings_.menu_on_left_click) show_menu(anchor);
      break;
    case WM_RBUTTONDOWN:
      report(Kind::Click, Button::Right, State::Down, anchor);
      break;
    case WM_RBUTTONUP:
      report(Kind::Click, Button::Right, State::Up, anchor);
      break;
    case WM_MBUTTONDOWN:
      report(Kind::Click, Button::Middle, State::Down, anchor);
      break;
    case WM_MBUTTONUP:
      report(Kind::Click, Button::Middle, State::Up, anchor);
      break;
    case WM_LBUTTONDBLCLK:
      report(Kind::DoubleClick, Button::Left, State::Down, anchor);
      break;
    case WM_RBUTTONDBLCLK:
      report(Kind::DoubleClick, Button::Right, State::Down, anchor);
      break;
    case WM_MBUTTONDBLCLK:
      report(Kind::DoubleClick, Button::Middle, State::Down, anchor);
      break;
    case NIN_KEYSELECT:
      key_select(anchor);
      break;
    case WM_CONTEXTMENU:
      show_menu(anchor);
      break;
    default:
      break;
  }
}

void TrayIcon::key_select(POINT anchor) {
  // Enter sends the selection twice on some versions of Windows, Space once: a second one within
  // the double-click time is the same selection.
  const ULONGLONG now = GetTickCount64();
  const bool repeated = last_key_select_ != 0 && now - last_key_select_ < GetDoubleClickTime();
  last_key_select_ = now;
  if (repeated) return;
  report(TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up, anchor);
  if (settings_.menu_on_left_click) show_menu(anchor);
}

void TrayIcon::report(TrayIconEvent::Kind kind, TrayIconEvent::Button button, TrayIconEvent::ButtonState state,
                      POINT anchor) {
  if (!settings_.on_tray_icon_event) return;
  TrayIconEvent event;
  event.kind = kind;
  event.button = button;
  event.button_state = state;
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window_;
  icon.uID = ICON_ID;
  RECT rect{};
  if (FAILED(app_.calls().notify_icon_rect(&icon, &rect)) || rect.right <= rect.left || rect.bottom <= rect.top) {
    // A shell that cannot say where the icon is: an icon-sized square around the event's point.
    const UINT dpi = window_dpi(window_);
    const int width = system_metric(SM_CXSMICON, dpi);
    const int height = system_metric(SM_CYSMICON, dpi);
    rect =
        RECT{anchor.x - width / 2, anchor.y - height / 2, anchor.x - width / 2 + width, anchor.y - height / 2 + height};
  }
  event.rect = TrayIconEvent::PhysicalRect{rect.left, rect.top, static_cast<std::uint32_t>(rect.right - rect.left),
                                           static_cast<std::uint32_t>(rect.bottom - rect.top)};
  try {
    settings_.on_tray_icon_event(app_, event);
  } catch (...) {
    app_.note(LogLevel::Error, "the tray icon handler failed");
  }
}

void TrayIcon::show_menu(POINT anchor) {
  if (!menu_ || !settings_.menu) return;
  SetForegroundWindow(window_);
  const UINT chosen = app_.calls().track_menu(menu_, anchor, window_);
  // Lets the menu close properly when the next click goes elsewhere (the shell's own advice).
  PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen != 0 && chosen <= settings_.menu->items.size() && settings_.on_menu_event) {
    try {
      settings_.on_menu_event(app_, MenuEvent{settings_.menu->items[chosen - 1].id});
    } catch (...) {
      app_.note(LogLevel::Error, "the menu handler failed");
    }
  }
  // The keyboard focus goes back to the notification area (where a keyboard user left it),
  // unless the choice or a click elsewhere gave it to another window.
  const HWND foreground = GetForegroundWindow();
  if (added_ && (foreground == window_ || foreground == nullptr)) {
    NOTIFYICONDATAW focus = data(0);
    (void)app_.calls().notify_icon(NIM_SETFOCUS, &focus);
  }
}

}  // namespace brivon::platform::framework::win32
