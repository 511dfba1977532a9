// The host's windows under Wine, with the fake web-view engine in them: built from the two
// window definitions, moved and sized in physical pixels, focus and close events, work from
// other threads, and the pages' bridge with the link opener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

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

TEST(Win32Windows, ExitFromAnotherThreadEndsTheLoopWithItsCode) {
  TestHost test;
  test.exit_requested = true;
  const int code =
      test.run([&](w32::Win32App& app) { std::thread([handle = app.handle()] { handle->exit(7); }).detach(); });
  EXPECT_EQ(code, 7);
}

TEST(Win32Windows, AFailedSetUpHookEndsTheLoopWith101) {
  TestHost test;
  test.exit_requested = true;
  test.builder.setup = [](fw::App&) -> fw::FwStatus { return std::unexpected("no settings"); };
  EXPECT_EQ(test.run([](w32::Win32App&) {}), 101);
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

    page->client->web_message("brivon://localhost/index.html",
                              invoke(2, "opener:open_url", std::string("{\"url\":\"") + PRODUCT_PAGE + "\"}"));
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

TEST(Win32Windows, TheApplicationDataFolderIsTheRoamingFolderWithTheIdentifier) {
  TestHost test;
  test.run([&](w32::Win32App& app) {
    auto folder = app.app_data_dir();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->filename(), "com.kelpwork.brivon.test");
    EXPECT_TRUE(std::filesystem::is_directory(folder->parent_path()));
  });
}

TEST(Win32Windows, TheProcessBecomesPerMonitorDpiAware) {
  using AwarenessFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using CompareFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto current =
      reinterpret_cast<AwarenessFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto equal =
      reinterpret_cast<CompareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
  if (!current || !equal) GTEST_SKIP() << "this system has no DPI awareness contexts";
  w32::enable_per_monitor_dpi();
  const DPI_AWARENESS_CONTEXT now = current();
  EXPECT_TRUE(equal(now, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
              equal(now, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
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
