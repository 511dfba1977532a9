// The tray icon: what it tells the shell, and what the shell's callback messages become. The
// callback messages are sent to the icon's window by the test, as the shell would send them; the
// shell calls themselves are recorded (one test runs them against Wine's own notification area).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/framework/win32/host_fixture.hpp"

namespace brivon::testing {
namespace {

using TrayKind = fw::TrayIconEvent::Kind;
using Button = fw::TrayIconEvent::Button;
using State = fw::TrayIconEvent::ButtonState;

const std::vector<std::uint8_t>& pixels() {
  static const std::vector<std::uint8_t> rgba(32 * 32 * 4, 0x80);
  return rgba;
}

struct TrayRecord {
  std::vector<fw::TrayIconEvent> events;
  std::vector<std::string> menu_events;
};

fw::TrayIconSettings tray_settings(w32::Win32App& app, TrayRecord& record, bool menu_on_left_click = false) {
  fw::TrayIconSettings settings;
  settings.tooltip = "Brivon";
  settings.menu = app.menu({*app.menu_item("show", "Show", true, std::nullopt),
                            *app.menu_item("quit", "Quit & leave", true, std::nullopt)})
                      .value();
  settings.menu_on_left_click = menu_on_left_click;
  settings.icon = fw::Image{pixels(), 32, 32};
  settings.on_tray_icon_event = [&record](fw::App&, const fw::TrayIconEvent& event) { record.events.push_back(event); };
  settings.on_menu_event = [&record](fw::App&, const fw::MenuEvent& event) { record.menu_events.push_back(event.id); };
  return settings;
}

::testing::AssertionResult built(w32::Win32App& app, fw::TrayIconSettings settings) {
  auto result = app.build_tray_icon(std::move(settings));
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error();
}

LPARAM callback(UINT event, UINT icon = 1) { return MAKELPARAM(event, icon); }
WPARAM anchor(int x, int y) { return MAKEWPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

TEST(Win32Tray, TheIconIsAddedWithItsTooltipAndVersion4AndRemovedAtExit) {
  TestHost test;
  TrayRecord record;
  test.run([&](w32::Win32App& app) { ASSERT_TRUE(built(app, tray_settings(app, record))); });
  ASSERT_EQ(test.shell.size(), 3u);
  const auto& add = test.shell[0];
  EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(add.data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP), static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(add.data.uCallbackMessage, w32::TrayIcon::CALLBACK_MESSAGE);
  EXPECT_NE(add.data.hIcon, nullptr);
  EXPECT_STREQ(add.data.szTip, L"Brivon");
  EXPECT_EQ(test.shell[1].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(test.shell[1].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_EQ(test.shell[2].message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(test.shell[2].data.hWnd, add.data.hWnd);
  EXPECT_EQ(test.shell[2].data.uID, add.data.uID);
}

// A callback message in one of the shell's two layouts.
struct Form {
  const char* name;
  bool version_4;
  WPARAM wparam(UINT icon, int x, int y) const { return version_4 ? anchor(x, y) : icon; }
  LPARAM lparam(UINT event, UINT icon) const { return version_4 ? callback(event, icon) : static_cast<LPARAM>(event); }
};

TEST(Win32Tray, CallbackMessagesInEitherLayoutBecomeTrayEventsWhateverTheShellSaidOfVersion4) {
  // NIM_SETVERSION answered FALSE, as a call that timed out does: applied or not, the messages
  // are read by their layout.
  struct Case {
    UINT message;
    std::optional<TrayKind> kind;
    Button button;
    State state;
  };
  const std::vector<Case> cases{
      {WM_LBUTTONDOWN, TrayKind::Click, Button::Left, State::Down},
      {WM_LBUTTONUP, TrayKind::Click, Button::Left, State::Up},
      {WM_LBUTTONDBLCLK, TrayKind::DoubleClick, Button::Left, State::Down},
      {WM_RBUTTONDOWN, TrayKind::Click, Button::Right, State::Down},
      {WM_RBUTTONUP, TrayKind::Click, Button::Right, State::Up},
      {WM_MBUTTONUP, TrayKind::Click, Button::Middle, State::Up},
      {WM_MOUSEMOVE, std::nullopt, Button::Left, State::Up},
      {NIN_SELECT, std::nullopt, Button::Left, State::Up},
      // Space or Enter on the selected icon: a left click's release.
      {NIN_KEYSELECT, TrayKind::Click, Button::Left, State::Up},
  };
  for (const Form form : {Form{"version 4", true}, Form{"older form", false}}) {
    SCOPED_TRACE(form.name);
    TestHost test;
    test.calls.notify_icon = [&test](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
      test.shell.push_back({message, *data});
      if (message != NIM_SETVERSION) return TRUE;
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    };
    test.icon_rect = RECT{1800, 1050, 1824, 1074};
    TrayRecord record;
    test.run([&](w32::Win32App& app) {
      ASSERT_TRUE(built(app, tray_settings(app, record)));
      HWND tray = test.shell.at(0).data.hWnd;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        record.events.clear();
        SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, form.wparam(1, 1810, 1060), form.lparam(c.message, 1));
        if (!c.kind) {
          EXPECT_TRUE(record.events.empty());
          continue;
        }
        ASSERT_EQ(record.events.size(), 1u);
        const auto& event = record.events[0];
        EXPECT_EQ(event.kind, *c.kind);
        EXPECT_EQ(event.button, c.button);
        if (event.kind == TrayKind::Click) {
          EXPECT_EQ(event.button_state, c.state);
        }
        const auto* rect = std::get_if<fw::TrayIconEvent::PhysicalRect>(&event.rect);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->x, 1800);
        EXPECT_EQ(rect->y, 1050);
        EXPECT_EQ(rect->width, 24u);
        EXPECT_EQ(rect->height, 24u);
      }

      // Another icon's id is not ours.
      record.events.clear();
      SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, form.wparam(2, 1810, 1060), form.lparam(WM_LBUTTONUP, 2));
      EXPECT_TRUE(record.events.empty());

      if (form.version_4) {
        // A shell that cannot say where the icon is: a small-icon square around the event's
        // point, which negative coordinates (a monitor left of the primary) keep their sign.
        test.icon_rect.reset();
        SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(-500, 700), callback(WM_LBUTTONUP));
        ASSERT_EQ(record.events.size(), 1u);
        const auto rect = std::get<fw::TrayIconEvent::PhysicalRect>(record.events[0].rect);
        EXPECT_GT(rect.width, 0u);
        EXPECT_LE(rect.x, -500);
        EXPECT_GT(rect.x + static_cast<int>(rect.width), -500);
        EXPECT_LE(rect.y, 700);
        EXPECT_GT(rect.y + static_cast<int>(rect.height), 700);
      }
    });
    // Version 4 sends WM_CONTEXTMENU after the right release, the older form only the release;
    // either way the menu opened once, for the right release of the table.
    const bool menu_on_release = !form.version_4;
    EXPECT_EQ(test.menus.size(), menu_on_release ? 1u : 0u);
  }
}

TEST(Win32Tray, TheMenuOpensOnTheContextMenuMessageAndAChoiceBecomesAMenuEvent) {
  TestHost test;
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record)));
    HWND tray = test.shell.at(0).data.hWnd;

    test.menu_choice = 2;
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(1810, 1060), callback(WM_CONTEXTMENU));
    ASSERT_EQ(test.menus.size(), 1u);
    EXPECT_EQ(test.menus[0].owner, tray);
    EXPECT_EQ(test.menus[0].anchor.x, 1810);
    EXPECT_EQ(test.menus[0].anchor.y, 1060);
    HMENU menu = test.menus[0].menu;
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    wchar_t text[64];
    GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Show");
    GetMenuStringW(menu, 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Quit && leave") << "shown as given, no mnemonic";

    // After the menu: a WM_NULL waits in the icon window's queue (so that the menu closes on
    // the next click elsewhere), and the keyboard focus went back to the notification area.
    bool null_queued = false;
    for (MSG message{}; PeekMessageW(&message, tray, 0, 0, PM_REMOVE);) null_queued |= message.message == WM_NULL;
    EXPECT_TRUE(null_queued);
    ASSERT_FALSE(test.shell.empty());
    EXPECT_EQ(test.shell.back().message, static_cast<DWORD>(NIM_SETFOCUS));
    EXPECT_EQ(test.shell.back().data.hWnd, tray);

    test.menu_choice = 0;  // dismissed
    test.shell.clear();
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(1810, 1060), callback(WM_CONTEXTMENU));
    ASSERT_EQ(test.shell.size(), 1u);
    EXPECT_EQ(test.shell[0].message, static_cast<DWORD>(NIM_SETFOCUS)) << "also when the menu was dismissed";
    test.menu_choice = 1;
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(1810, 1060), callback(WM_LBUTTONUP));
    EXPECT_EQ(test.menus.size(), 2u) << "a left click does not open the menu";
  });
  EXPECT_THAT(record.menu_events, ::testing::ElementsAre("quit"));
}

TEST(Win32Tray, TheMenuCanOpenOnALeftClickToo) {
  TestHost test;
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record, true)));
    test.menu_choice = 1;
    SendMessageW(test.shell.at(0).data.hWnd, w32::TrayIcon::CALLBACK_MESSAGE, anchor(5, 5), callback(WM_LBUTTONUP));
  });
  EXPECT_EQ(test.menus.size(), 1u);
  EXPECT_THAT(record.menu_events, ::testing::ElementsAre("show"));
}

TEST(Win32Tray, TheIconIsAddedAgainWhenTheTaskbarIsCreated) {
  TestHost test;
  test.notify_answer = FALSE;  // no notification area yet
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record))) << "the icon waits for the taskbar";
    HWND tray = test.shell.at(0).data.hWnd;
    test.shell.clear();
    test.notify_answer = TRUE;
    SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_GE(test.shell.size(), 2u);
    EXPECT_EQ(test.shell[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(test.shell[0].data.hWnd, tray);
    EXPECT_EQ(test.shell[1].message, static_cast<DWORD>(NIM_SETVERSION));

    // Explorer restarted again: the icon is added once more.
    test.shell.clear();
    SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_FALSE(test.shell.empty());
    EXPECT_EQ(test.shell[0].message, static_cast<DWORD>(NIM_ADD));
  });
  EXPECT_EQ(test.shell.back().message, static_cast<DWORD>(NIM_DELETE));
}

TEST(Win32Tray, AKeyboardSelectionCountsOnceEvenWhenTheShellSendsItTwice) {
  TestHost test;
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record)));
    HWND tray = test.shell.at(0).data.hWnd;
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(1810, 1060), callback(NIN_KEYSELECT));
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(1810, 1060), callback(NIN_KEYSELECT));
    EXPECT_EQ(record.events.size(), 1u) << "Enter's second selection message is the same selection";
    Sleep(GetDoubleClickTime() + 100);
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(1810, 1060), callback(NIN_KEYSELECT));
    EXPECT_EQ(record.events.size(), 2u) << "a later selection is a selection of its own";
  });
  for (const auto& event : record.events) {
    EXPECT_EQ(event.kind, TrayKind::Click);
    EXPECT_EQ(event.button, Button::Left);
    EXPECT_EQ(event.button_state, State::Up);
  }
}

TEST(Win32Tray, AnIconTheShellDidNotTakeIsTriedAgainEveryTwoSecondsUntilItIsIn) {
  // Explorer at logon: it has broadcast "TaskbarCreated" already, and answers the first adds
  // with a time-out.
  TestHost test;
  std::vector<std::pair<std::chrono::steady_clock::time_point, bool>> adds;
  int failures_left = 2;
  test.calls.notify_icon = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    test.shell.push_back({message, *data});
    if (message == NIM_ADD || message == NIM_MODIFY) {
      const bool fails = failures_left > 0;
      if (message == NIM_ADD) adds.emplace_back(std::chrono::steady_clock::now(), !fails);
      if (message == NIM_MODIFY && fails) --failures_left;
      if (fails) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
      }
    }
    return TRUE;
  };
  std::vector<std::pair<fw::LogLevel, std::string>> log;
  test.builder.logging = fw::Builder::Logging{};
  test.builder.logging->write = [&log](fw::LogLevel level, std::string_view text) { log.emplace_back(level, text); };
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record))) << "the icon waits for the taskbar";
    ASSERT_TRUE(pump_until([&] { return !adds.empty() && adds.back().second; }, std::chrono::milliseconds(12000)));
    // In, and no more tries: the next would have come 2 s later.
    pump(std::chrono::milliseconds(2300));
  });
  ASSERT_EQ(adds.size(), 3u);
  for (std::size_t i = 1; i < adds.size(); ++i) {
    const auto gap = adds[i].first - adds[i - 1].first;
    // Two seconds, with room for a busy machine's late timer; the next step of the schedule is 30 s.
    EXPECT_GE(gap, std::chrono::milliseconds(1800)) << i;
    EXPECT_LT(gap, std::chrono::milliseconds(5000)) << i;
  }
  const auto version = std::find_if(test.shell.begin(), test.shell.end(),
                                     [](const ShellCall& call) { return call.message == NIM_SETVERSION; });
  EXPECT_NE(version, test.shell.end()) << "the version is set once the icon is in";
  ASSERT_EQ(log.size(), 2u) << "the first failure and the recovery, once each";
  EXPECT_EQ(log[0].first, fw::LogLevel::Warn);
  EXPECT_THAT(log[0].second, ::testing::AllOf(::testing::StartsWith("could not add the tray icon; trying again"),
                                              ::testing::EndsWith("(0x000005B4)")));
  EXPECT_EQ(log[1].first, fw::LogLevel::Info);
  EXPECT_EQ(log[1].second, "the tray icon is in the notification area after 2 failed tries");
}

TEST(Win32Tray, TriesComeEveryTwoSecondsForTwoMinutesThenEveryThirtySeconds) {
  struct Case {
    ULONGLONG failing_ms;
    UINT delay_ms;
  };
  for (const Case& c : {Case{0, 2000}, Case{2000, 2000}, Case{119999, 2000}, Case{120000, 30000},
                        Case{3600000, 30000}}) {
    EXPECT_EQ(w32::tray_retry_delay_ms(c.failing_ms), c.delay_ms) << c.failing_ms;
  }
}

TEST(Win32Tray, AnAddThatTimedOutButWentThroughIsTakenByTheModifyAfterIt) {
  // Explorer applied the add and answered it with a time-out: the icon is there after all, so
  // the modify that follows goes through and nothing is tried again.
  TestHost test;
  test.calls.notify_icon = [&test](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    test.shell.push_back({message, *data});
    if (message != NIM_ADD) return TRUE;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  };
  std::vector<UINT> timers;
  test.calls.set_timer = [&timers](HWND, UINT_PTR, UINT delay) -> UINT_PTR {
    timers.push_back(delay);
    return 1;
  };
  std::vector<std::string> log;
  test.builder.logging = fw::Builder::Logging{};
  test.builder.logging->write = [&log](fw::LogLevel, std::string_view text) { log.emplace_back(text); };
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record)));
    ASSERT_GE(test.shell.size(), 3u);
    EXPECT_EQ(test.shell[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(test.shell[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(test.shell[1].data.uCallbackMessage, w32::TrayIcon::CALLBACK_MESSAGE);
    EXPECT_NE(test.shell[1].data.hIcon, nullptr);
    EXPECT_STREQ(test.shell[1].data.szTip, L"Brivon");
    EXPECT_EQ(test.shell[2].message, static_cast<DWORD>(NIM_SETVERSION));
    SendMessageW(test.shell[0].data.hWnd, w32::TrayIcon::CALLBACK_MESSAGE, anchor(5, 5), callback(WM_LBUTTONUP));
  });
  EXPECT_TRUE(timers.empty()) << "no retry";
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(record.events.size(), 1u);
  EXPECT_EQ(test.shell.back().message, static_cast<DWORD>(NIM_DELETE)) << "and it is removed at exit";
}

TEST(Win32Tray, TheRetriesRunFromTheFirstFailureOfTheAddAndThenOfTheVersion) {
  // A clock of the test's own, from 0, and the delays each retry timer was started with.
  TestHost test;
  ULONGLONG now = 0;
  bool shell_takes_icon = false;
  bool shell_takes_version = false;
  std::vector<DWORD> calls;
  test.calls.notify_icon = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    test.shell.push_back({message, *data});
    calls.push_back(message);
    const bool ok = message == NIM_SETVERSION ? shell_takes_version
                    : message == NIM_ADD || message == NIM_MODIFY ? shell_takes_icon
                                                                  : true;
    if (!ok) SetLastError(ERROR_TIMEOUT);
    return ok ? TRUE : FALSE;
  };
  test.calls.tick_count = [&now] { return now; };
  std::vector<UINT> timers;
  test.calls.set_timer = [&timers](HWND, UINT_PTR id, UINT delay) -> UINT_PTR {
    EXPECT_EQ(id, w32::TrayIcon::RETRY_TIMER);
    timers.push_back(delay);
    return 1;
  };
  std::vector<std::pair<fw::LogLevel, std::string>> log;
  test.builder.logging = fw::Builder::Logging{};
  test.builder.logging->write = [&log](fw::LogLevel level, std::string_view text) { log.emplace_back(level, text); };
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record)));
    HWND tray = test.shell.at(0).data.hWnd;
    auto retry_at = [&](ULONGLONG at) {
      now = at;
      SendMessageW(tray, WM_TIMER, w32::TrayIcon::RETRY_TIMER, 0);
    };
    // The add fails from 0: every 2 s until two minutes have passed since then, 30 s after.
    retry_at(119999);
    retry_at(120000);
    EXPECT_THAT(timers, ::testing::ElementsAre(2000u, 2000u, 30000u));

    // The icon goes in at 150 s, the version does not: its own two minutes run from then.
    timers.clear();
    calls.clear();
    shell_takes_icon = true;
    retry_at(150000);
    EXPECT_THAT(calls, ::testing::ElementsAre(static_cast<DWORD>(NIM_ADD), static_cast<DWORD>(NIM_SETVERSION)));
    calls.clear();
    retry_at(150000 + 119999);
    retry_at(150000 + 120000);
    EXPECT_THAT(calls, ::testing::ElementsAre(static_cast<DWORD>(NIM_SETVERSION), static_cast<DWORD>(NIM_SETVERSION)))
        << "the icon is not added again, only the version asked for";
    EXPECT_THAT(timers, ::testing::ElementsAre(2000u, 2000u, 30000u));

    // Taken at last: no more timers.
    timers.clear();
    shell_takes_version = true;
    retry_at(300000);
    EXPECT_TRUE(timers.empty());

    // A restarted Explorer that does not take the icon: measured afresh from its first failure.
    shell_takes_icon = false;
    now = 400000;
    SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    retry_at(400000 + 119999);
    EXPECT_THAT(timers, ::testing::ElementsAre(2000u, 2000u));
  });
  std::vector<std::string> lines;
  for (const auto& [level, text] : log) lines.push_back(text);
  EXPECT_THAT(lines,
              ::testing::ElementsAre(::testing::StartsWith("could not add the tray icon; trying again"),
                                     "the tray icon is in the notification area after 3 failed tries",
                                     ::testing::StartsWith("the notification area did not take version 4"),
                                     "the notification area took version 4 of the tray icon after 3 failed tries",
                                     ::testing::StartsWith("could not add the tray icon; trying again")));
}

TEST(Win32Tray, AShellWithoutVersion4IsReadInTheOlderForm) {
  TestHost test;
  test.calls.notify_icon = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    test.shell.push_back({message, *data});
    return message == NIM_SETVERSION ? FALSE : TRUE;
  };
  test.icon_rect = RECT{1800, 1050, 1824, 1074};
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record)));
    HWND tray = test.shell.at(0).data.hWnd;
    // The icon's id in wParam, the mouse message in lParam.
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, 1, WM_LBUTTONUP);
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, 2, WM_LBUTTONUP);
    EXPECT_TRUE(test.menus.empty());
    test.menu_choice = 1;
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, 1, WM_RBUTTONUP);
    EXPECT_EQ(test.menus.size(), 1u) << "the menu opens on the right release";
  });
  ASSERT_EQ(record.events.size(), 2u);
  EXPECT_EQ(record.events[0].kind, TrayKind::Click);
  EXPECT_EQ(record.events[0].button, Button::Left);
  EXPECT_EQ(record.events[0].button_state, State::Up);
  EXPECT_EQ(record.events[1].button, Button::Right);
  EXPECT_THAT(record.menu_events, ::testing::ElementsAre("show"));
}

TEST(Win32Tray, AnImageOfTheWrongSizeIsRefused) {
  TestHost test;
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    auto settings = tray_settings(app, record);
    settings.icon = fw::Image{pixels(), 16, 16};
    auto built = app.build_tray_icon(std::move(settings));
    ASSERT_FALSE(built.has_value());
    EXPECT_THAT(built.error(), ::testing::HasSubstr("an image of 16 x 16 pixels needs 1024 bytes, it has 4096"));
  });
  EXPECT_TRUE(test.shell.empty());
}

// Wine's notification area takes the icon (its shell cannot say where the icon is, so the
// rectangle comes from the event's point); the real menu pops up, and the second item chosen
// with the keyboard reaches the menu handler.
void CALLBACK choose_second_item(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (menu && IsWindowVisible(menu)) {
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    KillTimer(nullptr, timer);
  }
}

TEST(Win32Tray, TheSystemShellTakesTheIconAndTheSystemMenuReportsTheChoice) {
  TestHost test;
  const auto system = w32::SystemCalls::system();
  std::vector<std::pair<DWORD, BOOL>> answers;
  test.calls.notify_icon = [&](DWORD message, NOTIFYICONDATAW* data) {
    test.shell.push_back({message, *data});
    answers.emplace_back(message, system.notify_icon(message, data));
    return answers.back().second;
  };
  test.calls.notify_icon_rect = system.notify_icon_rect;
  test.calls.track_menu = system.track_menu;
  TrayRecord record;
  test.run([&](w32::Win32App& app) {
    ASSERT_TRUE(built(app, tray_settings(app, record)));
    HWND tray = test.shell.at(0).data.hWnd;
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(600, 780), callback(WM_LBUTTONUP));
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, choose_second_item);
    SendMessageW(tray, w32::TrayIcon::CALLBACK_MESSAGE, anchor(600, 780), callback(WM_CONTEXTMENU));
    KillTimer(nullptr, timer);
  });
  EXPECT_THAT(answers, ::testing::ElementsAre(::testing::Pair(static_cast<DWORD>(NIM_ADD), TRUE),
                                              ::testing::Pair(static_cast<DWORD>(NIM_SETVERSION), TRUE),
                                              ::testing::Pair(static_cast<DWORD>(NIM_SETFOCUS), ::testing::_),
                                              ::testing::Pair(static_cast<DWORD>(NIM_DELETE), TRUE)));
  ASSERT_EQ(record.events.size(), 1u);
  const auto rect = std::get<fw::TrayIconEvent::PhysicalRect>(record.events[0].rect);
  EXPECT_LE(rect.x, 600);
  EXPECT_GT(rect.x + static_cast<int>(rect.width), 600);
  EXPECT_THAT(record.menu_events, ::testing::ElementsAre("quit"));
}

}  // namespace
}  // namespace brivon::testing
