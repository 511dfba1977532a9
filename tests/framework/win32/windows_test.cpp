// The host's windows under Wine, with the fake web-view engine in them: built from the program's
// two window definitions, moved and sized in physical pixels (across monitors of another DPI
// too), restored when shown, their resize edges and background colour, focus and close events,
// work from other threads, the pages' bridge with the link opener, and the end of the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/win32/framework/autostart.hpp"
#include "src/shell.hpp"
#include "tests/framework/win32/child_process.hpp"
#include "tests/framework/win32/host_fixture.hpp"

namespace brivon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

SIZE client_size(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

long scaled(double logical, double scale) { return std::lround(logical * scale); }

MINMAXINFO min_max(HWND window) {
  MINMAXINFO info{};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  return info;
}

std::string invoke(std::uint64_t id, std::string_view cmd, std::string_view args = "{}") {
  return "{\"kind\":\"invoke\",\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) +
         "\",\"args\":" + std::string(args) + "}";
}

TEST(Win32Windows, BothWindowsAreBuiltHiddenFromTheirDefinitions) {
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    HWND main = test.hwnd("main");
    HWND flyout = test.hwnd("flyout");
    ASSERT_TRUE(main && flyout);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_FALSE(IsWindowVisible(flyout));
    EXPECT_EQ(test.window("main")->title(), "Brivon");
    EXPECT_EQ(test.window("flyout")->title(), "Brivon Controls");
    const double scale = *test.window("main")->scale_factor();

    // main: resizable, in the taskbar, not on top, no title bar; its page is 500 x 550.
    const auto main_style = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE));
    const auto main_ex = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE));
    EXPECT_TRUE(main_style & WS_THICKFRAME);
    EXPECT_FALSE(main_ex & WS_EX_TOPMOST);
    EXPECT_FALSE(main_ex & WS_EX_TOOLWINDOW);
    EXPECT_EQ(client_size(main).cx, scaled(500, scale));
    EXPECT_EQ(client_size(main).cy, scaled(550, scale));
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    EXPECT_EQ(origin.y, window_rect(main).top) << "no caption above the page";

    // flyout: fixed size, on top, a tool window (no taskbar button), all client area.
    const auto flyout_style = static_cast<DWORD>(GetWindowLongPtrW(flyout, GWL_STYLE));
    const auto flyout_ex = static_cast<DWORD>(GetWindowLongPtrW(flyout, GWL_EXSTYLE));
    EXPECT_FALSE(flyout_style & WS_THICKFRAME);
    EXPECT_TRUE(flyout_ex & WS_EX_TOPMOST);
    EXPECT_TRUE(flyout_ex & WS_EX_TOOLWINDOW);
    const RECT flyout_outer = window_rect(flyout);
    EXPECT_EQ(flyout_outer.right - flyout_outer.left, scaled(360, scale));
    EXPECT_EQ(flyout_outer.bottom - flyout_outer.top, scaled(225, scale));
    EXPECT_EQ(client_size(flyout).cx, flyout_outer.right - flyout_outer.left);

    // The user cannot make main smaller than 360 x 300 nor resize the flyout at all.
    const RECT main_outer = window_rect(main);
    const SIZE frame{(main_outer.right - main_outer.left) - client_size(main).cx,
                     (main_outer.bottom - main_outer.top) - client_size(main).cy};
    const MINMAXINFO main_limits = min_max(main);
    EXPECT_EQ(main_limits.ptMinTrackSize.x, scaled(360, scale) + frame.cx);
    EXPECT_EQ(main_limits.ptMinTrackSize.y, scaled(300, scale) + frame.cy);
    const MINMAXINFO flyout_limits = min_max(flyout);
    EXPECT_EQ(flyout_limits.ptMinTrackSize.x, flyout_outer.right - flyout_outer.left);
    EXPECT_EQ(flyout_limits.ptMaxTrackSize.x, flyout_outer.right - flyout_outer.left);
    EXPECT_EQ(flyout_limits.ptMaxTrackSize.y, flyout_outer.bottom - flyout_outer.top);

    // main is centred in its monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
    EXPECT_NEAR((main_outer.left + main_outer.right) / 2.0, (monitor.rcWork.left + monitor.rcWork.right) / 2.0, 1.0);
    EXPECT_NEAR((main_outer.top + main_outer.bottom) / 2.0, (monitor.rcWork.top + monitor.rcWork.bottom) / 2.0, 1.0);

    // Each window hosts its own page, told its label, page and transport script, filling it.
    for (const char* label : {"main", "flyout"}) {
      FakeWebView* view = test.pages->view(label);
      ASSERT_NE(view, nullptr) << label;
      EXPECT_EQ(view->parent, test.hwnd(label));
      EXPECT_EQ(view->options.transport_script, fw::bridge::transport_script(label));
      ASSERT_FALSE(view->bounds.empty());
      EXPECT_EQ(view->bounds.back().right, client_size(test.hwnd(label)).cx);
      EXPECT_EQ(view->bounds.back().bottom, client_size(test.hwnd(label)).cy);
      ASSERT_FALSE(view->visible.empty());
      EXPECT_FALSE(view->visible.back());
    }
    EXPECT_EQ(test.pages->view("main")->options.page, "index.html");
    EXPECT_EQ(test.pages->view("flyout")->options.page, "flyout.html");
    EXPECT_FALSE(test.host->build_window(main_window()).has_value()) << "a label is built once";
  });
  EXPECT_TRUE(test.events.empty()) << "building a window is no event of the program's";
}

TEST(Win32Windows, ShowHideMoveAndSizeInPhysicalPixels) {
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    auto flyout = test.window("flyout");
    const double scale = *flyout->scale_factor();
    auto size = flyout->outer_size();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, (fw::PhysicalSize{static_cast<std::uint32_t>(scaled(360, scale)),
                                       static_cast<std::uint32_t>(scaled(225, scale))}));

    ASSERT_TRUE(flyout->set_position({100, 200}).has_value());
    EXPECT_EQ(window_rect(test.hwnd("flyout")).left, 100);
    EXPECT_EQ(window_rect(test.hwnd("flyout")).top, 200);
    ASSERT_TRUE(flyout->show().has_value());
    EXPECT_EQ(flyout->is_visible(), true);
    EXPECT_TRUE(IsWindowVisible(test.hwnd("flyout")));
    EXPECT_TRUE(test.pages->view("flyout")->visible.back()) << "the page knows it is on screen";
    ASSERT_TRUE(flyout->hide().has_value());
    EXPECT_EQ(flyout->is_visible(), false);
    EXPECT_FALSE(test.pages->view("flyout")->visible.back());

    // Moved to a monitor of twice the DPI, the window takes the rectangle Windows suggests.
    RECT suggested{100, 200, 100 + 720, 200 + 450};
    SendMessageW(test.hwnd("flyout"), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(flyout->outer_size(), (fw::PhysicalSize{720, 450}));
    EXPECT_EQ(flyout->scale_factor(), 2.0);
    EXPECT_EQ(min_max(test.hwnd("flyout")).ptMinTrackSize.x, 720);
    EXPECT_EQ(test.pages->view("flyout")->bounds.back().right, 720);

    auto main = test.window("main");
    ASSERT_TRUE(main->show().has_value());
    ASSERT_TRUE(main->page_minimize().has_value());
    EXPECT_TRUE(IsIconic(test.hwnd("main")));
    ASSERT_TRUE(main->unminimize().has_value());
    EXPECT_FALSE(IsIconic(test.hwnd("main")));
    ASSERT_TRUE(main->toggle_maximize().has_value());
    EXPECT_EQ(main->is_maximized(), true);
    ASSERT_TRUE(main->toggle_maximize().has_value());
    EXPECT_EQ(main->is_maximized(), false);
  });
  auto flyout_events = test.events_of("flyout");
  EXPECT_THAT(flyout_events, ::testing::Contains(Kind::Moved));
  EXPECT_THAT(flyout_events, ::testing::Contains(Kind::ScaleFactorChanged));
  EXPECT_THAT(flyout_events, ::testing::Contains(Kind::Resized));
}

TEST(Win32Windows, FocusComesAndGoesWithActivation) {
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    auto main = test.window("main");
    auto flyout = test.window("flyout");
    ASSERT_TRUE(main->show().has_value());
    ASSERT_TRUE(main->set_focus().has_value());
    EXPECT_TRUE(pump_until([&] { return !test.events_of("main").empty(); }));
    EXPECT_EQ(main->is_focused(), true);
    EXPECT_GT(test.pages->view("main")->focused, 0) << "the page gets the keyboard";

    ASSERT_TRUE(flyout->show().has_value());
    ASSERT_TRUE(flyout->set_focus().has_value());
    EXPECT_TRUE(pump_until([&] { return !test.events_of("flyout").empty(); }));
    EXPECT_EQ(flyout->is_focused(), true);
    EXPECT_EQ(main->is_focused(), false);
  });
  auto focus_only = [](std::vector<Kind> kinds) {
    std::erase_if(kinds, [](Kind kind) { return kind != Kind::Focused && kind != Kind::Unfocused; });
    return kinds;
  };
  EXPECT_THAT(focus_only(test.events_of("main")), ElementsAre(Kind::Focused, Kind::Unfocused));
  EXPECT_THAT(focus_only(test.events_of("flyout")), ElementsAre(Kind::Focused));
}

TEST(Win32Windows, TheHandlerMayPreventACloseAndAClosedWindowIsGone) {
  TestHost test;
  test.on_event = [](fw::Window& window, fw::WindowEvent& event) {
    if (window.label() == "main" && event.kind() == Kind::CloseRequested) event.prevent_close();
  };
  test.run([&](w32::Win32App& app) {
    test.build_both();
    SendMessageW(test.hwnd("main"), WM_CLOSE, 0, 0);
    EXPECT_NE(app.get_window("main"), nullptr);
    EXPECT_TRUE(IsWindow(test.hwnd("main")));

    auto flyout = app.get_window("flyout");
    HWND flyout_handle = test.hwnd("flyout");
    SendMessageW(flyout_handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(flyout_handle));
    EXPECT_EQ(app.get_window("flyout"), nullptr);
    EXPECT_EQ(test.pages->view("flyout"), nullptr) << "the page went with its window";
    auto shown = flyout->show();
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "window flyout was closed");
  });
  EXPECT_THAT(test.events_of("main"), ElementsAre(Kind::CloseRequested));
  EXPECT_THAT(test.events_of("flyout"), ElementsAre(Kind::CloseRequested, Kind::Destroyed));
}

TEST(Win32Windows, WorkFromAnotherThreadRunsOnTheMainThread) {
  TestHost test;
  const auto main_thread = std::this_thread::get_id();
  test.run([&](w32::Win32App& app) {
    test.build_both();
    FakeWebView* page = test.pages->view("main");
    page->client->web_message("brivon://localhost/index.html", invoke(1, "event:listen", R"({"event":"ping"})"));
    const std::size_t answered = page->scripts.size();

    std::atomic<bool> done = false;
    fw::FwResult<bool> visible_from_thread = false;
    std::thread worker([&] {
      auto window = app.get_window("main");
      (void)window->show();
      visible_from_thread = window->is_visible();
      (void)app.emit("ping", R"({"n":1})");
      done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load() && page->scripts.size() > answered; }));
    worker.join();
    EXPECT_EQ(visible_from_thread, true);
    ASSERT_FALSE(page->visible_threads.empty());
    EXPECT_EQ(page->visible_threads.back(), main_thread);
    ASSERT_GT(page->scripts.size(), answered);
    EXPECT_THAT(page->scripts.back(), HasSubstr(R"("event":"ping","payload":{"n":1})"));
    EXPECT_EQ(page->script_threads.back(), main_thread);
  });
}

TEST(Win32Windows, WorkPutOffRunsOnTheMainThreadOnceItsTimeHasCome) {
  using std::chrono::milliseconds;
  TestHost test;
  const auto main_thread = std::this_thread::get_id();
  test.run([&](w32::Win32App& app) {
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    auto note = [&](std::string name) {
      return [&ran, &threads, name] {
        ran.push_back(name);
        threads.push_back(std::this_thread::get_id());
      };
    };
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    app.main().post_after(milliseconds(300), [&, later = note("later")] {
      waited = std::chrono::steady_clock::now() - start;
      later();
    });
    // From another thread: the timer is set on the main thread.
    std::thread([&app, sooner = note("sooner")] { app.main().post_after(milliseconds(50), sooner); }).join();
    app.main().post_after(milliseconds(0), note("now"));
    EXPECT_TRUE(pump_until([&] { return ran.size() == 3; }));
    EXPECT_THAT(ran, ElementsAre("now", "sooner", "later"));
    EXPECT_THAT(threads, ::testing::Each(main_thread));
    EXPECT_GE(waited, milliseconds(250));
  });
}

TEST(Win32Windows, ExitFromAnotherThreadEndsTheLoopWithItsCode) {
  TestHost test;
  test.exit_requested = true;
  const int code =
      test.run([&](w32::Win32App& app) { std::thread([handle = app.handle()] { handle->exit(7); }).detach(); });
  EXPECT_EQ(code, 7);
}

TEST(Win32Windows, AFailedSetUpHookEndsTheLoopWith101AndIsLoggedAndShownToTheUser) {
  TestHost test;
  test.exit_requested = true;
  test.builder.setup = [](fw::App&) -> fw::FwStatus { return std::unexpected("no settings"); };
  std::vector<std::pair<fw::LogLevel, std::string>> log;
  test.builder.logging = fw::Builder::Logging{};
  test.builder.logging->write = [&log](fw::LogLevel level, std::string_view text) { log.emplace_back(level, text); };
  std::vector<std::string> told;
  test.builder.tell_user = [&told](std::string_view text) { told.emplace_back(text); };
  EXPECT_EQ(test.run([](w32::Win32App&) {}), 101);
  EXPECT_THAT(log, ::testing::ElementsAre(
                       ::testing::Pair(fw::LogLevel::Error, "Brivon: the set-up hook failed: no settings")));
  EXPECT_THAT(told, ::testing::ElementsAre("Brivon: the set-up hook failed: no settings"));
}

TEST(Win32Windows, TheSessionsEndReachesTheHandlerThroughAnyTopLevelWindowOnceAndEndsTheRunWith0) {
  // Windows tells top-level windows only (not the message-only one): the host keeps a hidden one
  // from its start, and the program's windows pass it on as well. A cancelled end does nothing.
  TestHost test;
  test.exit_requested = true;
  int ended = 0;
  test.builder.on_session_end = [&ended](fw::App&) { ++ended; };
  const int code = test.run([&](w32::Win32App& app) {
    test.build_both();
    HWND session = app.session_window();
    ASSERT_TRUE(session);
    EXPECT_EQ(GetAncestor(session, GA_PARENT), GetDesktopWindow()) << "a top-level window";
    EXPECT_FALSE(IsWindowVisible(session));
    for (HWND window : {session, test.hwnd("main"), test.hwnd("flyout")}) {
      EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
      SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
    }
    EXPECT_EQ(ended, 0) << "the end was cancelled";
    SendMessageW(test.hwnd("flyout"), WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    EXPECT_EQ(ended, 1) << "a window of the program heard it first";
    SendMessageW(session, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    EXPECT_EQ(ended, 1);
    if (ended == 0) app.exit(9);
  });
  EXPECT_EQ(code, 0);
}

TEST(Win32Windows, PagesReachTheWindowTheProgramAndTheirEvents) {
  TestHost test;
  test.builder.command_handler = [](fw::CommandCall call) {
    call.responder.resolve("\"" + call.name + " from " + call.window_label + "\"");
  };
  test.run([&](w32::Win32App& app) {
    test.build_both();
    FakeWebView* page = test.pages->view("flyout");
    auto send = [&](const std::string& text) {
      page->client->web_message("brivon://localhost/flyout.html", text);
      return page->scripts.empty() ? std::string() : page->scripts.back();
    };
    const auto size = *test.window("flyout")->outer_size();
    EXPECT_THAT(send(invoke(1, "window:outer_size")),
                HasSubstr(R"("id":1,"ok":true,"value":{"width":)" + std::to_string(size.width) + R"(,"height":)" +
                          std::to_string(size.height) + "}"));
    EXPECT_THAT(send(invoke(2, "app:framework_version")), HasSubstr(R"("ok":true,"value":"1.2.3")"));
    EXPECT_THAT(send(invoke(3, "list_monitors")), HasSubstr(R"("ok":true,"value":"list_monitors from flyout")"));
    EXPECT_THAT(send(invoke(4, "window:start_dragging")),
                HasSubstr(R"("ok":false,"value":"window flyout has no pointer press to move from")"));

    // A new document starts without the old one's listeners.
    send(invoke(5, "event:listen", R"({"event":"brivon://shown"})"));
    std::size_t before = page->scripts.size();
    ASSERT_TRUE(app.emit("brivon://shown", "null").has_value());
    EXPECT_EQ(page->scripts.size(), before + 1);
    page->client->document_started();
    before = page->scripts.size();
    ASSERT_TRUE(app.emit("brivon://shown", "null").has_value());
    EXPECT_EQ(page->scripts.size(), before);

    // A document from elsewhere reaches neither the program nor the framework.
    page->local = false;
    EXPECT_THAT(send(invoke(6, "list_monitors")),
                HasSubstr(R"("ok":false,"value":"Command list_monitors not allowed by ACL")"));
  });
}

TEST(Win32Windows, TheOpenerOpensOnlyWhatTheScopeAllowsAndNeverThroughACommandLine) {
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    FakeWebView* page = test.pages->view("main");
    for (const char* url : {"https://example.com/software/brivon/", "https://EXAMPLE.com/software/brivon",
                            "https://example.com/software/brivon?x=1", "file:///C:/Windows/System32/calc.exe",
                            "https://example.com/software/brivon\" & calc.exe"}) {
      SCOPED_TRACE(url);
      std::string args = "{\"url\":" + fw::bridge::quote(url) + "}";
      page->client->web_message("brivon://localhost/index.html", invoke(1, "opener:open_url", args));
      EXPECT_THAT(page->scripts.back(), HasSubstr(R"("ok":false,"value":"Not allowed to open url )"));
      page->client->open_link(url);
    }
    EXPECT_TRUE(test.launched.empty()) << "nothing out of scope was launched";

    // The shell is called after the page's message handler has returned, and the page answered then.
    std::size_t answers = page->scripts.size();
    page->client->web_message("brivon://localhost/index.html",
                              invoke(2, "opener:open_url", std::string("{\"url\":\"") + PRODUCT_PAGE + "\"}"));
    EXPECT_TRUE(test.launched.empty());
    EXPECT_EQ(page->scripts.size(), answers);
    pump_until([&] { return !test.launched.empty(); });
    ASSERT_EQ(page->scripts.size(), answers + 1);
    EXPECT_THAT(page->scripts.back(), HasSubstr(R"("id":2,"ok":true)"));
    page->client->open_link(PRODUCT_PAGE);
  });
  ASSERT_EQ(test.launched.size(), 2u);
  for (const auto& launch : test.launched) {
    EXPECT_EQ(launch.verb, L"open");
    EXPECT_EQ(launch.file, L"https://example.com/software/brivon");
    EXPECT_EQ(launch.parameters, L"");
  }
}

void send_mouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(input));
}

TEST(Win32Windows, ADragFromThePageMovesTheWindowAsItsCaptionWould) {
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    auto main = test.window("main");
    ASSERT_TRUE(main->set_position({100, 100}).has_value());
    ASSERT_TRUE(main->show().has_value());
    ASSERT_TRUE(main->set_focus().has_value());
    pump();
    SetCursorPos(150, 110);
    send_mouse(MOUSEEVENTF_LEFTDOWN);
    pump();
    FakeWebView* page = test.pages->view("main");
    page->client->web_message("brivon://localhost/index.html", invoke(1, "window:start_dragging"));
    ASSERT_THAT(page->scripts.back(), HasSubstr(R"("id":1,"ok":true)"));
    // The move loop runs on this thread; the pointer moves and lets go from another.
    std::thread hand([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      SetCursorPos(250, 210);
      send_mouse(MOUSEEVENTF_MOVE);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      send_mouse(MOUSEEVENTF_LEFTUP);
    });
    pump_until([&] { return window_rect(test.hwnd("main")).left != 100; });
    pump();
    hand.join();
    EXPECT_EQ(window_rect(test.hwnd("main")).left, 200);
    EXPECT_EQ(window_rect(test.hwnd("main")).top, 200);
  });
}

RECT work_area_of(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

// A tray icon at the bottom right of the window's monitor.
TrayIconRect icon_near_corner(HWND window) {
  const RECT work = work_area_of(window);
  return {work.right - 40, work.bottom - 30, work.right - 16, work.bottom - 6};
}

void expect_in_corner(HWND flyout, long width, long height) {
  const RECT work = work_area_of(flyout);
  const RECT outer = window_rect(flyout);
  EXPECT_EQ(outer.right - outer.left, width);
  EXPECT_EQ(outer.bottom - outer.top, height);
  EXPECT_EQ(outer.right, work.right - FLYOUT_MARGIN);
  EXPECT_EQ(outer.bottom, work.bottom - FLYOUT_MARGIN);
}

// Minimized (Alt+Space, Minimize) or maximized (Win+Up) from the system menu, the flyout comes
// back through the tray toggle, at its own size in its corner; a minimized main window is
// restored when shown.
TEST(Win32Windows, AMinimizedOrMaximizedFlyoutComesBackThroughTheToggleAtItsSizeAndPlace) {
  TestHost test;
  test.on_event = [&test](fw::Window& window, fw::WindowEvent& event) {
    handle_window_event(*test.host, window, event);
  };
  test.run([&](w32::Win32App& app) {
    test.build_both();
    HWND flyout = test.hwnd("flyout");
    const double scale = *test.window("flyout")->scale_factor();
    const TrayIconRect icon = icon_near_corner(flyout);
    for (const WPARAM command : {SC_MINIMIZE, SC_MAXIMIZE}) {
      SCOPED_TRACE(command == SC_MINIMIZE ? "minimized" : "maximized");
      toggle_flyout(app, icon);
      pump();
      ASSERT_TRUE(IsWindowVisible(flyout));
      SendMessageW(flyout, WM_SYSCOMMAND, command, 0);
      pump();
      ASSERT_TRUE(command == SC_MINIMIZE ? IsIconic(flyout) : IsZoomed(flyout));
      // Still visible (a minimized window that kept the focus), one toggle hides it first.
      for (int toggles = 0; toggles < 2 && !(IsWindowVisible(flyout) && !IsIconic(flyout) && !IsZoomed(flyout));
           ++toggles) {
        toggle_flyout(app, icon);
        pump();
      }
      EXPECT_TRUE(IsWindowVisible(flyout));
      EXPECT_FALSE(IsIconic(flyout));
      EXPECT_FALSE(IsZoomed(flyout));
      expect_in_corner(flyout, scaled(360, scale), scaled(225, scale));
      toggle_flyout(app, icon);
      pump();
    }

    auto main = test.window("main");
    ASSERT_TRUE(main->show().has_value());
    SendMessageW(test.hwnd("main"), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(IsIconic(test.hwnd("main")));
    ASSERT_TRUE(main->show().has_value());
    EXPECT_FALSE(IsIconic(test.hwnd("main")));
    EXPECT_TRUE(test.pages->view("main")->visible.back());
  });
}

// Moved to a monitor of another DPI (a stand-in answers the target monitor's DPI), the flyout
// takes that monitor's size in the move and the shell places it in the corner with it.
TEST(Win32Windows, OnAMonitorOfAnotherDpiTheFlyoutLandsInTheCornerAtItsSizeThere) {
  TestHost test;
  UINT target_dpi = 144;
  test.calls.monitor_dpi = [&target_dpi](const RECT&) { return target_dpi; };
  test.run([&](w32::Win32App& app) {
    test.build_both();
    auto flyout = test.window("flyout");
    HWND handle = test.hwnd("flyout");
    ASSERT_EQ(flyout->scale_factor(), 1.0) << "the stand-in assumes the display is at 96 DPI";
    const TrayIconRect icon = icon_near_corner(handle);
    struct Case {
      UINT dpi;
      long width;
      long height;
    };
    for (const Case& c : {Case{144, 540, 338}, Case{96, 360, 225}, Case{192, 720, 450}}) {
      SCOPED_TRACE(c.dpi);
      target_dpi = c.dpi;
      toggle_flyout(app, icon);
      EXPECT_TRUE(IsWindowVisible(handle));
      expect_in_corner(handle, c.width, c.height);
      EXPECT_EQ(flyout->scale_factor(), c.dpi / 96.0);
      EXPECT_EQ(test.pages->view("flyout")->bounds.back().right, c.width);
      // The system's own notice of the new DPI, once the window is there, changes nothing.
      RECT elsewhere{0, 0, c.width, c.height};
      SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi), reinterpret_cast<LPARAM>(&elsewhere));
      expect_in_corner(handle, c.width, c.height);
      toggle_flyout(app, icon);
      EXPECT_FALSE(IsWindowVisible(handle));
    }
  });
}

// What the top-level window under a point answers, with the page's stand-in child window
// taking the points it covers (as the web view's window does).
LRESULT hit(HWND window, HWND page, POINT point) {
  RECT covered{};
  GetWindowRect(page, &covered);
  HWND target = PtInRect(&covered, point) ? page : window;
  const auto x = static_cast<WORD>(static_cast<SHORT>(point.x));
  const auto y = static_cast<WORD>(static_cast<SHORT>(point.y));
  return SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(x, y));
}

TEST(Win32Windows, EveryEdgeOfTheMainWindowResizesItTheTopOneTooButNoneOfTheFlyout) {
  TestHost test;
  test.pages->child_windows = true;
  test.run([&](w32::Win32App&) {
    test.build_both();
    ASSERT_TRUE(test.window("main")->show().has_value());
    ASSERT_TRUE(test.window("flyout")->set_position({40, 40}).has_value());
    ASSERT_TRUE(test.window("flyout")->show().has_value());
    pump();
    struct Case {
      const char* where;
      POINT point;
      LRESULT expected;
    };
    HWND main = test.hwnd("main");
    FakeWebView* main_page = test.pages->view("main");
    const RECT outer = window_rect(main);
    POINT client{0, 0};
    ClientToScreen(main, &client);
    const long strip = main_page->bounds.back().top;
    ASSERT_GT(strip, 0) << "the page leaves a strip at the top";
    ASSERT_GT(client.x, outer.left) << "a left border";
    const long mid_x = (outer.left + outer.right) / 2;
    const long mid_y = (outer.top + outer.bottom) / 2;
    const Case main_cases[] = {
        {"left border", {outer.left, mid_y}, HTLEFT},
        {"right border", {outer.right - 1, mid_y}, HTRIGHT},
        {"bottom border", {mid_x, outer.bottom - 1}, HTBOTTOM},
        {"top strip", {mid_x, outer.top}, HTTOP},
        {"top strip, its lowest row", {mid_x, client.y + strip - 1}, HTTOP},
        {"just below the strip", {mid_x, client.y + strip}, HTCLIENT},
        {"inside", {mid_x, mid_y}, HTCLIENT},
    };
    for (const auto& c : main_cases) {
      SCOPED_TRACE(c.where);
      EXPECT_EQ(hit(main, main_page->child, c.point), c.expected);
    }

    // Maximized, the page covers it all and there is nothing to resize.
    ASSERT_TRUE(test.window("main")->toggle_maximize().has_value());
    EXPECT_EQ(main_page->bounds.back().top, 0);
    POINT top{0, 0};
    ClientToScreen(main, &top);
    EXPECT_EQ(hit(main, main_page->child, POINT{top.x + 50, top.y}), HTCLIENT);
    ASSERT_TRUE(test.window("main")->toggle_maximize().has_value());
    EXPECT_EQ(main_page->bounds.back().top, strip);

    HWND flyout = test.hwnd("flyout");
    FakeWebView* flyout_page = test.pages->view("flyout");
    EXPECT_EQ(flyout_page->bounds.back().top, 0);
    const RECT box = window_rect(flyout);
    const Case flyout_cases[] = {
        {"top edge", {(box.left + box.right) / 2, box.top}, HTCLIENT},
        {"left edge", {box.left, (box.top + box.bottom) / 2}, HTCLIENT},
        {"bottom right corner", {box.right - 1, box.bottom - 1}, HTCLIENT},
        {"inside", {(box.left + box.right) / 2, (box.top + box.bottom) / 2}, HTCLIENT},
    };
    for (const auto& c : flyout_cases) {
      SCOPED_TRACE(c.where);
      EXPECT_EQ(hit(flyout, flyout_page->child, c.point), c.expected);
      EXPECT_EQ(SendMessageW(flyout, WM_NCHITTEST, 0, MAKELPARAM(c.point.x, c.point.y)), HTCLIENT)
          << "the flyout itself has no resize border either";
    }
  });
}

// Records the limits each WM_GETMINMAXINFO of a window answered.
struct MinMaxRecorder {
  static inline WNDPROC original = nullptr;
  static inline std::vector<MINMAXINFO> answers;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const LRESULT result = CallWindowProcW(original, window, message, wparam, lparam);
    if (message == WM_GETMINMAXINFO) answers.push_back(*reinterpret_cast<MINMAXINFO*>(lparam));
    return result;
  }
};

SIZE frame_at(HWND window, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  auto adjust = reinterpret_cast<AdjustFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (!adjust) return SIZE{-1, -1};
  RECT edges{0, 0, 0, 0};
  adjust(&edges, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
         static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  // Without decorations the window keeps its left, right and bottom borders.
  return SIZE{edges.right - edges.left, edges.bottom};
}

TEST(Win32Windows, DuringADpiChangeTheMinimumSizeIsThatOfTheNewDpiWithItsFrame) {
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    HWND main = test.hwnd("main");
    ASSERT_EQ(test.window("main")->scale_factor(), 1.0);
    const SIZE frame96 = frame_at(main, 96);
    const SIZE frame192 = frame_at(main, 192);
    if (frame192.cx < 0) GTEST_SKIP() << "no AdjustWindowRectExForDpi here";
    if (frame192.cx == frame96.cx && frame192.cy == frame96.cy) GTEST_SKIP() << "the frame does not scale here";
    MinMaxRecorder::original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MinMaxRecorder::procedure)));
    MinMaxRecorder::answers.clear();
    RECT suggested{100, 100, 100 + 1000, 100 + 1100};
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MinMaxRecorder::original));
    ASSERT_FALSE(MinMaxRecorder::answers.empty());
    EXPECT_EQ(MinMaxRecorder::answers.front().ptMinTrackSize.x, 720 + frame192.cx);
    EXPECT_EQ(MinMaxRecorder::answers.front().ptMinTrackSize.y, 600 + frame192.cy);
  });
}

// The app theme of the user's settings, set for one test and put back afterwards.
class AppTheme {
 public:
  static constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  AppTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
        ERROR_SUCCESS) {
      saved_ = value;
    }
  }
  ~AppTheme() {
    if (saved_) {
      set(*saved_);
    } else {
      clear();
    }
  }
  static void set(DWORD light) {
    RegSetKeyValueW(HKEY_CURRENT_USER, KEY, L"AppsUseLightTheme", REG_DWORD, &light, sizeof(light));
  }
  static void clear() { RegDeleteKeyValueW(HKEY_CURRENT_USER, KEY, L"AppsUseLightTheme"); }

 private:
  std::optional<DWORD> saved_;
};

// The colour a window paints where its page has not (yet) painted.
COLORREF background_of(HWND window) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ before = SelectObject(memory, bitmap);
  SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
  const COLORREF colour = GetPixel(memory, 4, 4);
  SelectObject(memory, before);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return colour;
}

TEST(Win32Windows, UntilThePagePaintsBothWindowsShowItsSurfaceColourOfTheAppTheme) {
  constexpr COLORREF LIGHT = RGB(0xf7, 0xf7, 0xfa);
  constexpr COLORREF DARK = RGB(0x16, 0x16, 0x1b);
  AppTheme theme;
  AppTheme::set(0);
  TestHost test;
  test.run([&](w32::Win32App&) {
    test.build_both();
    struct Step {
      const char* theme;
      std::function<void()> change;
      COLORREF expected;
    };
    const Step steps[] = {
        {"dark at creation", [] {}, DARK},
        {"switched to light", [] { AppTheme::set(1); }, LIGHT},
        {"switched to dark", [] { AppTheme::set(0); }, DARK},
        {"no setting (older Windows)", [] { AppTheme::clear(); }, LIGHT},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.theme);
      step.change();
      for (const char* label : {"main", "flyout"}) {
        SCOPED_TRACE(label);
        SendMessageW(test.hwnd(label), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        EXPECT_EQ(background_of(test.hwnd(label)), step.expected);
        ASSERT_FALSE(test.pages->view(label)->backgrounds.empty());
        EXPECT_EQ(test.pages->view(label)->backgrounds.back(), step.expected) << "the web view's own background";
      }
    }
  });
}

// The process ends with the loop's exit code once the framework is done, with standard output
// flushed and without running static destructors, while a thread of the program still runs.
TEST(Win32Windows, TheProcessEndsWithItsCodeFlushedAndNoStaticDestructorRuns) {
  auto own = w32::own_executable();
  ASSERT_TRUE(own.has_value());
  const std::filesystem::path program =
      std::filesystem::path(*own).parent_path() / L"brivon_framework_win32_quit_app.exe";
  const std::filesystem::path output = std::filesystem::temp_directory_path() / L"brivon-quit-test.txt";
  struct Case {
    const wchar_t* argument;
    DWORD code;
    const char* also;
  };
  for (const Case& c : {Case{L"", 0, ""}, Case{L"fail", 101, "the set-up hook failed: no settings"}}) {
    SCOPED_TRACE(c.code);
    const auto started = brivon::testing::start_with_output(program, c.argument, output);
    ASSERT_TRUE(started.has_value()) << GetLastError();
    const PROCESS_INFORMATION process = *started;
    const DWORD waited = WaitForSingleObject(process.hProcess, 20000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
    EXPECT_EQ(code, c.code);
    std::ifstream in(output, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("quitting"));
    EXPECT_THAT(text, HasSubstr(c.also));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("static destructors ran")));
  }
  std::filesystem::remove(output);
}

TEST(Win32Windows, TheApplicationDataFolderIsTheRoamingFolderWithTheIdentifier) {
  TestHost test;
  test.run([&](w32::Win32App& app) {
    auto folder = app.app_data_dir();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->filename(), "com.kelpwork.brivon.test");
    EXPECT_TRUE(std::filesystem::is_directory(folder->parent_path()));
  });
}

TEST(Win32Windows, AnApplicationNeedsAnIdentifierAndAPageEngine) {
  fw::ApplicationContext context;
  auto without_identifier = w32::build_application_with({}, context, std::make_shared<FakeWebViewFactory>());
  ASSERT_FALSE(without_identifier.has_value());
  EXPECT_EQ(without_identifier.error(), "the application has no identifier");
  context.config.identifier = "com.kelpwork.brivon.test";
  auto without_engine = w32::make_host({}, context, nullptr, w32::SystemCalls::system());
  ASSERT_FALSE(without_engine.has_value());
  EXPECT_EQ(without_engine.error(), "the application has no web view factory");
}

TEST(Win32Windows, SystemErrorTextsNameWhatFailedAndTheCodeInHex) {
  EXPECT_THAT(
      w32::system_error_text("could not move the window", ERROR_ACCESS_DENIED),
      ::testing::AllOf(::testing::StartsWith("could not move the window: "), ::testing::EndsWith(" (0x00000005)")));
  EXPECT_THAT(w32::system_error_text("could not wait", 0x8007ABCDu), ::testing::EndsWith("(0x8007ABCD)"));
}

}  // namespace
}  // namespace brivon::testing
