/*
 * Drives the shell's tray, window, menu and second-launch handlers against a FakeApp that holds a
 * main window and a flyout window. For each handler it checks the exact sequence of window calls,
 * the emitted events and the log lines. The fixture registers a shared TrayState, where the
 * handlers store and read the last clicked icon rectangle. It also passes an atomic flag that
 * carries a swallowed release from one tray event to the next. Table tests reuse one fixture, so
 * each case first clears the recorded calls, logs and injected failures and resets window
 * visibility; failures are injected by operation name and answered with "boom".
 */
#include "src/shell.hpp"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/fake_framework.hpp"
#include "tests/common/test_support.hpp"

namespace brivon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::EmittedEvent;
using testing::FakeApp;
using testing::FakeWindow;
using Kind = fw::TrayIconEvent::Kind;
using Button = fw::TrayIconEvent::Button;
using State = fw::TrayIconEvent::ButtonState;

// The shown notification with a JSON null payload, the only event these handlers emit; hiding the
// flyout emits nothing.
const EmittedEvent SHOWN{"brivon://shown", "null"};

// Builds a tray event with a physical 24 by 24 icon rectangle; the default corner 1800,1050 lies
// below the fixture's work area, which ends at 1040.
fw::TrayIconEvent click(Kind kind, Button button, State state, std::int32_t x = 1800, std::int32_t y = 1050) {
  fw::TrayIconEvent event;
  event.kind = kind;
  event.button = button;
  event.button_state = state;
  event.rect = fw::TrayIconEvent::PhysicalRect{x, y, 24, 24};
  return event;
}
// A left-button release, the event that toggles the flyout or, when the suppress flag is set, is
// swallowed.
fw::TrayIconEvent left_release(std::int32_t x = 1800, std::int32_t y = 1050) {
  return click(Kind::Click, Button::Left, State::Up, x, y);
}
// A left double click, which shows the main window and sets the suppress flag.
fw::TrayIconEvent left_double() { return click(Kind::DoubleClick, Button::Left, State::Up); }

struct Shell : ::testing::Test {
  // The flyout starts hidden, so the first toggle in a test shows it; the work area is the default
  // one that placement uses when a case does not set its own.
  Shell() {
    // Registers the shared TrayState with the app so the handlers find the stored icon rectangle
    // through it; tests read it back with tray->rect().
    app.manage(tray);
    main = app.add_window("main");
    flyout = app.add_window("flyout");
    app.work_area = fw::ScreenRect{0, 0, 1920, 1040};
  }
  [[nodiscard]] std::vector<std::string> lines() const { return testing::log_lines(capture); }

  // Declared before the app, so it is built first and destroyed last and collects every log line
  // the handlers write.
  log::LogCapture capture;
  FakeApp app;
  std::shared_ptr<TrayState> tray = std::make_shared<TrayState>();
  std::shared_ptr<FakeWindow> main;
  std::shared_ptr<FakeWindow> flyout;
  // Set by a double click and cleared by the next left release, which it swallows.
  std::atomic<bool> suppress{false};
};

// --- placement -----------------------------------------------------------------------------

struct PlacementCase {
  const char* name;
  std::optional<fw::ScreenRect> work_area;
  fw::PhysicalSize size;
  fw::TrayIconEvent::PhysicalRect icon;
  fw::PhysicalPosition expected;
};

// Each case expects right - width - 5 and bottom - height - 5, clamped to the work area's left and
// top: 1920 - 540 - 5 = 1375 and 1040 - 338 - 5 = 697. With the work area unreadable, the icon's
// right and bottom edges take its place: 1824 - 545 = 1279 and 1074 - 343 = 731.
TEST_F(Shell, PlacesTheFlyoutAtTheBottomRightOfTheWorkArea) {
  constexpr std::int32_t MIN = INT32_MIN;
  // Larger than the area: 500 - 545 = -45 and 300 - 343 = -43 lie left of and above 100,50, so the
  // corner clamps to it. A width of 4294967295 reads as -1, giving 1920 + 1 - 5 = 1916. Near
  // INT32_MIN, MIN + 34 - 545 wraps round to INT32_MAX - 510.
  const PlacementCase cases[] = {
      {"taskbar at the bottom", fw::ScreenRect{0, 0, 1920, 1040}, {540, 338}, {1800, 1050, 24, 24}, {1375, 697}},
      {"taskbar on the left", fw::ScreenRect{60, 0, 1920, 1080}, {540, 338}, {10, 500, 24, 24}, {1375, 737}},
      {"monitor left of the primary", fw::ScreenRect{-1920, 0, 0, 1040}, {540, 338}, {-100, 1050, 24, 24},
       {-545, 697}},
      {"flyout larger than the work area", fw::ScreenRect{100, 50, 500, 300}, {540, 338}, {480, 310, 24, 24},
       {100, 50}},
      {"work area unreadable", std::nullopt, {540, 338}, {1800, 1050, 24, 24}, {1279, 731}},
      // Sizes are taken as signed 32-bit values and the sums wrap.
      {"width beyond 31 bits", fw::ScreenRect{0, 0, 1920, 1040}, {4294967295U, 338}, {0, 0, 24, 24}, {1916, 697}},
      {"substitute area wrapping", std::nullopt, {540, 338}, {MIN + 10, MIN + 10, 24, 24},
       {INT32_MAX - 510, INT32_MAX - 308}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the flyout to hidden so the toggle shows it, and clears the calls so index
    // 2 is the work-area query.
    capture.clear();
    app.clear_calls();
    flyout->visible = false;
    flyout->size = c.size;
    app.work_area = c.work_area;

    // tray_icon_rect turns x, y, width, height into the left, top, right, bottom form that
    // toggle_flyout takes.
    toggle_flyout(app, tray_icon_rect(c.icon));

    EXPECT_EQ(flyout->position, c.expected);
    EXPECT_TRUE(flyout->visible);
    EXPECT_TRUE(flyout->focused);
    // The third call, after the visibility check and the size read, asks for the work area near
    // the icon's top-left corner.
    EXPECT_EQ(app.calls()[2], fmt::format("work_area_near {} {}", c.icon.x, c.icon.y));
    if (c.work_area) {
      EXPECT_THAT(lines(), IsEmpty());
    } else {
      EXPECT_THAT(lines(), ElementsAre("WARN brivon: could not query taskbar monitor work area"));
    }
  }
}

// Showing reads the size, places the flyout, reads the size again, then shows, focuses and emits;
// hiding is only a visibility check and a hide.
TEST_F(Shell, ShowingTheFlyoutRunsItsStepsInOrderAndTellsThePages) {
  toggle_flyout(app, {1800, 1050, 1824, 1074});
  // The second outer_size re-reads the size after the move; it is unchanged here, so no second
  // set_position follows.
  EXPECT_THAT(app.calls(), ElementsAre("flyout.is_visible", "flyout.outer_size", "work_area_near 1800 1050",
                                       "flyout.set_position 1375 697", "flyout.outer_size", "flyout.show",
                                       "flyout.set_focus", "emit brivon://shown null"));
  EXPECT_THAT(app.emitted(), ElementsAre(SHOWN));

  app.clear_calls();
  toggle_flyout(app, {1800, 1050, 1824, 1074});
  EXPECT_THAT(app.calls(), ElementsAre("flyout.is_visible", "flyout.hide"));
  EXPECT_FALSE(flyout->visible);
  EXPECT_THAT(app.emitted(), ElementsAre(SHOWN));  // a hide tells nobody
}

// A move to a monitor of another DPI resizes the window (WM_DPICHANGED): the flyout is placed
// again with the size it has there, once, and still lands in the corner.
TEST_F(Shell, AFlyoutResizedByItsMoveIsPlacedAgainWithItsNewSize) {
  // The work area of a monitor to the right of the primary, spanning x 1920 to 3840.
  app.work_area = fw::ScreenRect{1920, 0, 3840, 1040};
  flyout->size = {810, 507};  // sized for a 150 % monitor
  // Mimics the DPI change: once the window lands at x 1920 or beyond, its size drops to the 100 %
  // size.
  flyout->on_moved = [](FakeWindow& window) {
    if (window.position.x >= 1920) window.size = {540, 338};  // the 100 % monitor on the right
  };
  toggle_flyout(app, {3800, 1050, 3824, 1074});
  // First placement with 810 by 507: 3840 - 815 = 3025 and 1040 - 512 = 528. The re-read 540 by
  // 338 gives 3295, 697, and no third size read follows.
  EXPECT_THAT(app.calls(), ElementsAre("flyout.is_visible", "flyout.outer_size", "work_area_near 3800 1050",
                                       "flyout.set_position 3025 528", "flyout.outer_size",
                                       "flyout.set_position 3295 697", "flyout.show", "flyout.set_focus",
                                       "emit brivon://shown null"));
  EXPECT_EQ(flyout->position, (fw::PhysicalPosition{3840 - 540 - 5, 1040 - 338 - 5}));
}

// --- failures --------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* fail;  // the operation made to fail with "boom"
  // The flyout's visibility before the action runs.
  bool flyout_visible;
  std::function<void(Shell&)> action;
  // Every call expected, in order, up to and including the failing one.
  std::vector<std::string> calls;
  // The exact log lines, empty when the failure is silent.
  std::vector<std::string> log;
  // Whether exactly one event is emitted.
  bool event;
};

// A failure stops the sequence at the failing call, and no later call happens. A failed emit is
// logged as a refresh or notify failure and counts as no event. A failed outer_size ends the show
// without a log line. A failed flyout hide on the way to the main window is ignored.
TEST_F(Shell, EveryWindowFailureIsLoggedAndSkipped) {
  const auto toggle = [](Shell& s) { toggle_flyout(s.app, {1800, 1050, 1824, 1074}); };
  const auto show_main = [](Shell& s) { show_main_window(s.app); };
  const std::vector<std::string> flyout_show = {"flyout.is_visible", "flyout.outer_size",
                                                "work_area_near 1800 1050", "flyout.set_position 1375 697",
                                                "flyout.outer_size", "flyout.show", "flyout.set_focus",
                                                "emit brivon://shown null"};
  // The first n calls of a flyout show, where the n-th is the one made to fail.
  const auto first = [&](std::size_t n) { return std::vector<std::string>(flyout_show.begin(), flyout_show.begin() + n); };
  const std::vector<std::string> main_show = {"main.unminimize", "main.show", "main.set_focus",
                                              "emit brivon://shown null"};
  const auto first_main = [&](std::size_t n) { return std::vector<std::string>(main_show.begin(), main_show.begin() + n); };

  const FailureCase cases[] = {
      {"main close request", "main.hide", false,
       [](Shell& s) {
         fw::WindowEvent close(fw::WindowEvent::Kind::CloseRequested);
         handle_window_event(s.app, *s.main, close);
         // The close stays prevented even though the hide failed, so the main window is not
         // closed.
         EXPECT_TRUE(close.close_prevented());
       },
       {"main.hide"}, {"WARN brivon: could not hide Brivon window: boom"}, false},
      {"flyout focus loss", "flyout.hide", true,
       [](Shell& s) {
         fw::WindowEvent unfocused(fw::WindowEvent::Kind::Unfocused);
         // The pointer is read first because it decides whether the focus loss keeps the flyout;
         // no rectangle is stored yet, so it hides.
         handle_window_event(s.app, *s.flyout, unfocused);
       },
       {"cursor_position", "flyout.hide"}, {"WARN brivon: could not hide unfocused Brivon flyout: boom"}, false},
      {"visibility", "flyout.is_visible", false, toggle, {"flyout.is_visible"},
       {"WARN brivon: could not determine Brivon flyout visibility: boom"}, false},
      {"hide of a visible flyout", "flyout.hide", true, toggle, {"flyout.is_visible", "flyout.hide"},
       {"WARN brivon: could not hide Brivon flyout: boom"}, false},
      {"outer size", "flyout.outer_size", false, toggle, first(2), {}, false},
      {"set position", "flyout.set_position", false, toggle, first(4),
       {"WARN brivon: could not show Brivon flyout: boom"}, false},
      {"flyout show", "flyout.show", false, toggle, first(6), {"WARN brivon: could not show Brivon flyout: boom"},
       false},
      {"flyout focus", "flyout.set_focus", false, toggle, first(7),
       {"WARN brivon: could not show Brivon flyout: boom"}, false},
      {"flyout event", "emit", false, toggle, first(8), {"WARN brivon: could not refresh Brivon flyout: boom"},
       false},
      {"main unminimize", "main.unminimize", false, show_main, first_main(1),
       {"WARN brivon: could not show Brivon window: boom"}, false},
      {"main show", "main.show", false, show_main, first_main(2), {"WARN brivon: could not show Brivon window: boom"},
       false},
      {"main focus", "main.set_focus", false, show_main, first_main(3),
       {"WARN brivon: could not show Brivon window: boom"}, false},
      {"main event", "emit", false, show_main, first_main(4),
       {"WARN brivon: could not notify frontend that window was shown: boom"}, false},
      // Hiding the flyout before showing the main window is allowed to fail silently.
      {"double click hide", "flyout.hide", true,
       [](Shell& s) { handle_tray_icon_event(s.app, left_double(), s.suppress); },
       {"flyout.hide", "main.unminimize", "main.show", "main.set_focus", "emit brivon://shown null"}, {}, true},
      {"second launch hide", "flyout.hide", true,
       [](Shell& s) { handle_second_launch(s.app, {"--ignored"}, "/"); },
       {"flyout.hide", "main.unminimize", "main.show", "main.set_focus", "emit brivon://shown null"},
       {"INFO brivon: another Brivon launch requested; showing the existing instance"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell& s = *this;
    capture.clear();
    app.clear_calls();
    // Injected failures stay in the fake until cleared, so the previous case's failure is removed
    // before this one is set.
    app.clear_failures();
    main->visible = false;
    flyout->visible = c.flyout_visible;
    // Events are counted from this point on, so emits from earlier cases are not counted.
    const auto emitted_before = app.emitted().size();
    app.fail(c.fail, "boom");

    c.action(s);

    EXPECT_EQ(app.calls(), c.calls);
    EXPECT_EQ(lines(), c.log);
    EXPECT_EQ(app.emitted().size() - emitted_before, c.event ? 1U : 0U);
  }
}

// With neither window present, every handler returns without a window call or a log line, except
// for the second launch's INFO line.
TEST_F(Shell, MissingWindowsAreSkippedWithoutALogLine) {
  app.remove_window("flyout");
  app.remove_window("main");
  toggle_flyout(app, {0, 0, 10, 10});
  show_main_window(app);
  handle_tray_icon_event(app, left_release(), suppress);
  handle_tray_icon_event(app, left_double(), suppress);
  handle_second_launch(app, {}, "");
  EXPECT_THAT(app.calls(), IsEmpty());
  EXPECT_THAT(lines(), ElementsAre("INFO brivon: another Brivon launch requested; showing the existing instance"));
  // The release stores the icon rectangle even though no window exists.
  EXPECT_EQ(tray->rect(), (TrayIconRect{1800, 1050, 1824, 1074}));  // still recorded
}

// --- tray icon events ------------------------------------------------------------------------

TEST_F(Shell, LeftReleaseRecordsTheRectangleAndTogglesTheFlyout) {
  // A release stores the icon's left, top, right and bottom and shows the hidden flyout.
  handle_tray_icon_event(app, left_release(), suppress);
  EXPECT_EQ(tray->rect(), (TrayIconRect{1800, 1050, 1824, 1074}));
  EXPECT_TRUE(flyout->visible);
  EXPECT_THAT(app.emitted(), ElementsAre(SHOWN));

  // A second release elsewhere replaces the stored rectangle and hides the visible flyout.
  handle_tray_icon_event(app, left_release(1700, 1050), suppress);
  EXPECT_EQ(tray->rect(), (TrayIconRect{1700, 1050, 1724, 1074}));
  EXPECT_FALSE(flyout->visible);
}

TEST_F(Shell, OtherIconEventsDoNothing) {
  // Set beforehand to show that only a left release clears it: a press, right or middle clicks,
  // non-left double clicks, and enter, move and leave all leave it set, store nothing and call
  // nothing.
  suppress = true;
  for (const auto& event :
       {click(Kind::Click, Button::Left, State::Down), click(Kind::Click, Button::Right, State::Up),
        click(Kind::Click, Button::Middle, State::Up), click(Kind::DoubleClick, Button::Right, State::Up),
        click(Kind::DoubleClick, Button::Middle, State::Up), click(Kind::Enter, Button::Left, State::Up),
        click(Kind::Move, Button::Left, State::Up), click(Kind::Leave, Button::Left, State::Up)}) {
    handle_tray_icon_event(app, event, suppress);
  }
  EXPECT_THAT(app.calls(), IsEmpty());
  EXPECT_FALSE(tray->rect());
  EXPECT_TRUE(suppress);
}

TEST_F(Shell, DoubleClickShowsTheMainWindowAndSwallowsTheNextRelease) {
  flyout->visible = true;
  main->minimized = true;
  // The double click hides the flyout, unminimizes, shows and focuses the main window, emits the
  // shown event and sets the suppress flag.
  handle_tray_icon_event(app, left_double(), suppress);
  EXPECT_FALSE(flyout->visible);
  EXPECT_TRUE(main->visible && main->focused && !main->minimized);
  EXPECT_THAT(app.emitted(), ElementsAre(SHOWN));

  // The release that ends the double click (or, when the system sends none, the next click)
  // only records the rectangle.
  app.clear_calls();
  // Swallowed: there is no window call, but the rectangle is still replaced and the flag is
  // cleared.
  handle_tray_icon_event(app, left_release(1600, 1050), suppress);
  EXPECT_THAT(app.calls(), IsEmpty());
  EXPECT_EQ(tray->rect(), (TrayIconRect{1600, 1050, 1624, 1074}));
  EXPECT_FALSE(suppress);

  // The flag is gone, so this release toggles the flyout open again.
  handle_tray_icon_event(app, left_release(), suppress);
  EXPECT_TRUE(flyout->visible);
}

// The flag is a bool, not a count: two double clicks and a press still swallow only one release,
// so the second release shows the flyout.
TEST_F(Shell, DoubleClickWithoutReleaseStillSuppressesOnlyOneClick) {
  handle_tray_icon_event(app, left_double(), suppress);
  handle_tray_icon_event(app, left_double(), suppress);
  handle_tray_icon_event(app, click(Kind::Click, Button::Left, State::Down), suppress);
  handle_tray_icon_event(app, left_release(), suppress);
  EXPECT_FALSE(flyout->visible);
  handle_tray_icon_event(app, left_release(), suppress);
  EXPECT_TRUE(flyout->visible);
}

TEST(TrayIconRectTest, ConvertsLogicalRectanglesByRoundingAndClamping) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    fw::TrayIconEvent::LogicalRect in;
    TrayIconRect out;
  };
  const Case cases[] = {
      {{10.4, 20.6, 24.0, 24.0}, {10, 21, 34, 45}},
      {{10.5, -10.5, 2.5, 0.49}, {11, -11, 14, -11}},  // halves away from zero
      {{NaN, NaN, NaN, NaN}, {0, 0, 0, 0}},
      {{1e12, -1e12, 0, 0}, {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
      {{0, 0, -3.0, 5e9}, {0, 0, 0, -1}},  // sizes clamp to 0..4294967295; the sum wraps
      {{100, 100, 4294967295.0, 1.0}, {100, 100, 99, 101}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_icon_rect(c.in), c.out) << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
  }
  // Physical values are taken as they are, with wrapping sums.
  EXPECT_EQ(tray_icon_rect(fw::TrayIconEvent::PhysicalRect{INT32_MAX, -5, 10, 5}),
            (TrayIconRect{INT32_MAX, -5, INT32_MIN + 9, 0}));
}

TEST_F(Shell, LogicalRectangleFromTheEventIsStored) {
  fw::TrayIconEvent event = left_release();
  // 1799.5 rounds to 1800 and 1050.2 to 1050; 23.5 rounds to 24, so right is 1800 + 24 = 1824.
  event.rect = fw::TrayIconEvent::LogicalRect{1799.5, 1050.2, 23.5, 24.0};
  handle_tray_icon_event(app, event, suppress);
  EXPECT_EQ(tray->rect(), (TrayIconRect{1800, 1050, 1824, 1074}));
  // The placement query uses the rounded corner, not the raw logical values.
  EXPECT_EQ(app.calls()[2], "work_area_near 1800 1050");
}

// --- window events ---------------------------------------------------------------------------

TEST_F(Shell, FocusLossHidesTheFlyoutUnlessThePointerIsOnTheStoredIcon) {
  struct Case {
    const char* name;
    std::optional<fw::PhysicalPosition> pointer;
    bool rect_stored;
    bool stays;
  };
  // The stored rectangle is 100,200 to 124,224, with right and bottom exclusive: 123,223 keeps the
  // flyout, and x 124 or y 224 hides it. An unknown pointer or a missing rectangle also hides it.
  const Case cases[] = {
      {"top-left corner", fw::PhysicalPosition{100, 200}, true, true},
      {"last pixel inside", fw::PhysicalPosition{123, 223}, true, true},
      {"on the right edge", fw::PhysicalPosition{124, 210}, true, false},
      {"on the bottom edge", fw::PhysicalPosition{110, 224}, true, false},
      {"left of the icon", fw::PhysicalPosition{99, 210}, true, false},
      {"above the icon", fw::PhysicalPosition{110, 199}, true, false},
      {"pointer unknown", std::nullopt, true, false},
      {"no click yet", fw::PhysicalPosition{110, 210}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate app per case, so one case's stored rectangle and pointer cannot carry into the
    // next; the flyout is added visible so a hide can be seen.
    FakeApp fresh;
    auto fresh_flyout = fresh.add_window("flyout", true);
    auto state = std::make_shared<TrayState>();
    if (c.rect_stored) state->store({100, 200, 124, 224});
    fresh.manage(state);
    fresh.cursor = c.pointer;

    fw::WindowEvent unfocused(fw::WindowEvent::Kind::Unfocused);
    handle_window_event(fresh, *fresh_flyout, unfocused);
    EXPECT_EQ(fresh_flyout->visible, c.stays);
  }
}

TEST_F(Shell, ClickOnTheIconWithTheFlyoutOpenHidesItOnce) {
  // The press takes the focus from the flyout while the pointer is on the icon of the previous
  // click, so the focus loss keeps it; the release then hides it.
  handle_tray_icon_event(app, left_release(), suppress);
  // Inside the rectangle stored by the first release, 1800,1050 to 1824,1074.
  app.cursor = fw::PhysicalPosition{1810, 1060};
  fw::WindowEvent unfocused(fw::WindowEvent::Kind::Unfocused);
  handle_window_event(app, *flyout, unfocused);
  EXPECT_TRUE(flyout->visible);
  handle_tray_icon_event(app, left_release(), suppress);
  EXPECT_FALSE(flyout->visible);
  // Only one shown event: the second release hides the flyout, and a hide emits nothing.
  EXPECT_THAT(app.emitted(), ElementsAre(SHOWN));
}

TEST_F(Shell, MainCloseRequestHidesInsteadAndOtherEventsAreIgnored) {
  main->visible = true;
  fw::WindowEvent close(fw::WindowEvent::Kind::CloseRequested);
  // A close request on the main window becomes a hide and is marked prevented.
  handle_window_event(app, *main, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(main->visible);

  app.clear_calls();
  flyout->visible = true;
  main->visible = true;
  for (auto kind : {fw::WindowEvent::Kind::Focused, fw::WindowEvent::Kind::Moved, fw::WindowEvent::Kind::Resized,
                    fw::WindowEvent::Kind::Unfocused, fw::WindowEvent::Kind::Destroyed}) {
    fw::WindowEvent event(kind);
    handle_window_event(app, *main, event);
    EXPECT_FALSE(event.close_prevented());
  }
  // The flyout's own close request is not intercepted.
  fw::WindowEvent flyout_close(fw::WindowEvent::Kind::CloseRequested);
  handle_window_event(app, *flyout, flyout_close);
  EXPECT_FALSE(flyout_close.close_prevented());
  // Neither the other main-window events nor the flyout close make any window call.
  EXPECT_THAT(app.calls(), IsEmpty());
  EXPECT_TRUE(main->visible && flyout->visible);
}

// --- menu and second launch ---------------------------------------------------------------------

TEST_F(Shell, MenuItems) {
  flyout->visible = true;
  // The show item restores the main window but, unlike a double click, leaves the flyout open.
  handle_tray_menu_event(app, {"show"});
  EXPECT_THAT(app.calls(), ElementsAre("main.unminimize", "main.show", "main.set_focus", "emit brivon://shown null"));
  EXPECT_TRUE(flyout->visible);

  app.clear_calls();
  // Ids must match exactly: a different case, a trailing space, an empty id or an unknown id does
  // nothing and sets no exit code.
  for (const char* id : {"Show", "QUIT", "quit ", "", "other"}) handle_tray_menu_event(app, {id});
  EXPECT_THAT(app.calls(), IsEmpty());
  EXPECT_FALSE(app.exit_code());

  // quit asks the app to exit with code 0 and logs the reason.
  handle_tray_menu_event(app, {"quit"});
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_THAT(lines(), ElementsAre("INFO brivon: Brivon quitting from tray menu"));
}

TEST_F(Shell, SecondLaunchHidesTheFlyoutAndRestoresTheMainWindow) {
  flyout->visible = true;
  main->minimized = true;
  // The arguments and the working directory play no part in what is checked here.
  handle_second_launch(app, {"brivon", "--whatever"}, "/tmp");
  EXPECT_THAT(lines(), ElementsAre("INFO brivon: another Brivon launch requested; showing the existing instance"));
  EXPECT_FALSE(flyout->visible);
  EXPECT_TRUE(main->visible && main->focused && !main->minimized);
  EXPECT_THAT(app.emitted(), ElementsAre(SHOWN));
}

}  // namespace
}  // namespace brivon
