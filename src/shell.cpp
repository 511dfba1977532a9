#include "src/shell.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/support/log.hpp"

namespace brivon {

namespace {

constexpr std::string_view TARGET = "brivon";

// Screen arithmetic is 32-bit and wraps, like the system's own; done unsigned to stay defined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// std::round rounds halves away from zero; the limits are exact in a double.
template <class T>
T rounded_clamped(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  constexpr auto low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr auto high = static_cast<double>(std::numeric_limits<T>::max());
  if (r <= low) return std::numeric_limits<T>::min();
  if (r >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

TrayIconRect make_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return {x, y, wrapping_add(x, static_cast<std::int32_t>(width)), wrapping_add(y, static_cast<std::int32_t>(height))};
}

// The flyout's place in the work area: bottom right, FLYOUT_MARGIN from the edges, never beyond
// the left or top edge.
fw::PhysicalPosition flyout_corner(const fw::ScreenRect& work, std::int32_t w, std::int32_t h) {
  return {std::max(work.left, wrapping_sub(wrapping_sub(work.right, w), FLYOUT_MARGIN)),
          std::max(work.top, wrapping_sub(wrapping_sub(work.bottom, h), FLYOUT_MARGIN))};
}

void hide_flyout_quietly(fw::App& app) {
  if (auto flyout = app.get_window(FLYOUT_WINDOW)) (void)flyout->hide();
}

}  // namespace

void TrayState::store(TrayIconRect rect) { *rect_.lock() = rect; }

std::optional<TrayIconRect> TrayState::rect() { return *rect_.lock(); }

TrayIconRect tray_icon_rect(const fw::TrayIconEvent::PhysicalRect& rect) {
  return make_rect(rect.x, rect.y, rect.width, rect.height);
}

TrayIconRect tray_icon_rect(const fw::TrayIconEvent::LogicalRect& rect) {
  return make_rect(rounded_clamped<std::int32_t>(rect.x), rounded_clamped<std::int32_t>(rect.y),
                   rounded_clamped<std::uint32_t>(rect.width), rounded_clamped<std::uint32_t>(rect.height));
}

void handle_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event, std::atomic<bool>& suppress_next_click) {
  using Kind = fw::TrayIconEvent::Kind;
  using Button = fw::TrayIconEvent::Button;
  if (event.button != Button::Left) return;

  if (event.kind == Kind::Click && event.button_state == fw::TrayIconEvent::ButtonState::Up) {
    const TrayIconRect rect = std::visit([](const auto& r) { return tray_icon_rect(r); }, event.rect);
    if (auto tray = app.state<TrayState>()) tray->store(rect);
    if (suppress_next_click.exchange(false)) return;
    toggle_flyout(app, rect);
  } else if (event.kind == Kind::DoubleClick) {
    suppress_next_click.store(true);
    hide_flyout_quietly(app);
    show_main_window(app);
  }
}

void handle_tray_menu_event(fw::App& app, const fw::MenuEvent& event) {
  if (event.id == "show") {
    show_main_window(app);
  } else if (event.id == "quit") {
    log::info(TARGET, "Brivon quitting from tray menu");
    app.exit(0);
  }
}

void handle_session_end(fw::App& /*app*/) { log::info(TARGET, "Brivon ending with the user session"); }

void handle_second_launch(fw::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  log::info(TARGET, "another Brivon launch requested; showing the existing instance");
  hide_flyout_quietly(app);
  show_main_window(app);
}

void handle_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event) {
  const std::string label = window.label();
  if (label == MAIN_WINDOW && event.kind() == fw::WindowEvent::Kind::CloseRequested) {
    event.prevent_close();
    if (auto hidden = window.hide(); !hidden) log::warn(TARGET, "could not hide Brivon window: {}", hidden.error());
    return;
  }
  if (label == FLYOUT_WINDOW && event.kind() == fw::WindowEvent::Kind::Unfocused) {
    // The press on the tray icon takes the focus from the flyout; its release will toggle it, so
    // a focus loss with the pointer on the icon must not hide it first.
    const auto pointer = app.cursor_position();
    std::optional<TrayIconRect> rect;
    if (auto tray = app.state<TrayState>()) rect = tray->rect();
    if (pointer && rect && rect->left <= pointer->x && pointer->x < rect->right && rect->top <= pointer->y &&
        pointer->y < rect->bottom) {
      return;
    }
    if (auto hidden = window.hide(); !hidden) {
      log::warn(TARGET, "could not hide unfocused Brivon flyout: {}", hidden.error());
    }
  }
}

void toggle_flyout(fw::App& app, TrayIconRect rect) {
  auto flyout = app.get_window(FLYOUT_WINDOW);
  if (!flyout) return;

  auto visible = flyout->is_visible();
  if (!visible) {
    log::warn(TARGET, "could not determine Brivon flyout visibility: {}", visible.error());
    return;
  }
  if (*visible) {
    if (auto hidden = flyout->hide(); !hidden) log::warn(TARGET, "could not hide Brivon flyout: {}", hidden.error());
    return;
  }

  auto size = flyout->outer_size();
  if (!size) return;
  const auto w = static_cast<std::int32_t>(size->width);
  const auto h = static_cast<std::int32_t>(size->height);

  fw::ScreenRect work;
  if (auto area = app.work_area_near({rect.left, rect.top})) {
    work = *area;
  } else {
    work = {wrapping_sub(rect.left, w), wrapping_sub(rect.top, h), rect.right, rect.bottom};
    log::warn(TARGET, "could not query taskbar monitor work area");
  }

  fw::FwStatus shown = flyout->set_position(flyout_corner(work, w, h));
  if (shown) {
    // On a monitor of another DPI the window takes that monitor's size as it moves there: placed
    // again with the size it now has, it keeps the corner and the margin.
    if (auto moved = flyout->outer_size(); moved && (moved->width != size->width || moved->height != size->height)) {
      shown = flyout->set_position(
          flyout_corner(work, static_cast<std::int32_t>(moved->width), static_cast<std::int32_t>(moved->height)));
    }
  }
  if (shown) shown = flyout->show();
  if (shown) shown = flyout->set_focus();
  if (!shown) {
    log::warn(TARGET, "could not show Brivon flyout: {}", shown.error());
    return;
  }
  if (auto sent = app.emit(SHOWN_EVENT, "null"); !sent) {
    log::warn(TARGET, "could not refresh Brivon flyout: {}", sent.error());
  }
}

void show_main_window(fw::App& app) {
  auto main = app.get_window(MAIN_WINDOW);
  if (!main) return;

  fw::FwStatus shown = main->unminimize();
  if (shown) shown = main->show();
  if (shown) shown = main->set_focus();
  if (!shown) {
    log::warn(TARGET, "could not show Brivon window: {}", shown.error());
    return;
  }
  if (auto sent = app.emit(SHOWN_EVENT, "null"); !sent) {
    log::warn(TARGET, "could not notify frontend that window was shown: {}", sent.error());
  }
}

}  // namespace brivon
