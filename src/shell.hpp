#pragma once
// The program's shell: what a click on the tray icon, a tray menu item, a second launch, closing
// the main window, leaving the flyout or the end of the user's session does. The flyout goes to
// the bottom-right corner of the work area of the monitor nearest the tray icon; every show tells
// the pages with "brivon://shown".
// All of it runs on the main thread; window failures are logged under "brivon" and skipped.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/framework.hpp"
#include "src/support/guarded.hpp"

namespace brivon {

namespace fw = platform::framework;

// The tray icon's rectangle at the last left click, in physical screen pixels; right and bottom
// are exclusive.
struct TrayIconRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const TrayIconRect&, const TrayIconRect&) = default;
};

// Managed state: the last tray icon rectangle, if any. Neither reader nor writer refuses a
// poisoned lock: the rectangle is plain data and stays usable.
class TrayState {
 public:
  void store(TrayIconRect rect);
  [[nodiscard]] std::optional<TrayIconRect> rect();

 private:
  support::Guarded<std::optional<TrayIconRect>> rect_;
};

// Distance of the flyout from the work area's right and bottom edges, in physical pixels (not
// scaled with the display's DPI).
inline constexpr std::int32_t FLYOUT_MARGIN = 5;

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view FLYOUT_WINDOW = "flyout";
inline constexpr std::string_view SHOWN_EVENT = "brivon://shown";

// The icon's rectangle as the program uses it: physical values as they are, logical ones rounded
// (halves away from zero) and clamped, NaN as 0; right/bottom are 32-bit sums that wrap.
[[nodiscard]] TrayIconRect tray_icon_rect(const fw::TrayIconEvent::PhysicalRect& rect);
[[nodiscard]] TrayIconRect tray_icon_rect(const fw::TrayIconEvent::LogicalRect& rect);

// `suppress_next_click` belongs to the tray icon (one per icon, false at first): a left double
// click sets it so that the release that follows only records the rectangle.
void handle_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event, std::atomic<bool>& suppress_next_click);
void handle_tray_menu_event(fw::App& app, const fw::MenuEvent& event);
void handle_second_launch(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);
// The user's session ends (sign-out, shutdown, restart, an installer closing the program): the
// framework then ends the run as a quit does.
void handle_session_end(fw::App& app);
void handle_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event);

void toggle_flyout(fw::App& app, TrayIconRect rect);
void show_main_window(fw::App& app);

}  // namespace brivon
