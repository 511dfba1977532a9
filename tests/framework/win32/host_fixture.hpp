#pragma once
// An application host for the tests: the fake web-view engine, shell calls that record instead of
// reaching the taskbar or launching anything, a window-event recorder and the two window
// definitions of the program (src/config). run() builds the application, calls the body from the set-up hook
// (on the main thread, inside the running loop) and answers the exit code once the loop ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/framework/win32_app.hpp"
#include "src/config/app_context.hpp"
#include "tests/framework/win32/fake_web_view.hpp"

namespace brivon::testing {

using Kind = fw::WindowEvent::Kind;

// The program's own window definitions.
inline fw::WindowSettings main_window() { return config::make_window_settings().at(0); }
inline fw::WindowSettings flyout_window() { return config::make_window_settings().at(1); }

inline constexpr const char* PRODUCT_PAGE = "https://example.com/software/brivon";

// Every operation for "main" and "flyout" and their local pages; the opener opens the product page.
class TestPermissions final : public fw::PermissionChecker {
 public:
  [[nodiscard]] std::expected<void, std::string> check(std::string_view operation, std::string_view window_label,
                                                       bool local_origin) const override {
    if (local_origin && (window_label == "main" || window_label == "flyout")) return {};
    return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
  }
  [[nodiscard]] std::expected<void, std::string> check_open_url(std::string_view url,
                                                                std::optional<std::string_view>) const override {
    if (url == PRODUCT_PAGE) return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
  }
};

struct ShellCall {
  DWORD message;
  NOTIFYICONDATAW data;
};

struct Launched {
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
};

struct RecordedEvent {
  std::string label;
  Kind kind;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

// Runs the thread's messages until `done` answers true or `limit` has passed; answers `done`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(wait, 50)), QS_ALLINPUT);
  }
  return true;
}

// Runs the messages that are waiting (and those they cause) for a short while.
inline void pump(std::chrono::milliseconds limit = std::chrono::milliseconds(200)) {
  pump_until([] { return false; }, limit);
}

class TestHost {
 public:
  TestHost() {
    pages = std::make_shared<FakeWebViewFactory>();
    context.config.product_name = "Brivon";
    context.config.version = "0.2.1";
    context.config.identifier = "com.kelpwork.brivon.test";
    context.config.windows = {main_window(), flyout_window()};
    context.permissions = std::make_shared<TestPermissions>();
    builder.on_window_event = [this](fw::Window& window, fw::WindowEvent& event) {
      events.push_back({window.label(), event.kind()});
      if (on_event) on_event(window, event);
    };
    builder.opener = fw::Builder::Opener{};
    calls.notify_icon = [this](DWORD message, NOTIFYICONDATAW* data) {
      shell.push_back({message, *data});
      return notify_answer;
    };
    calls.notify_icon_rect = [this](const NOTIFYICONIDENTIFIER*, RECT* rect) {
      if (!icon_rect) return E_FAIL;
      *rect = *icon_rect;
      return S_OK;
    };
    calls.track_menu = [this](HMENU menu, POINT anchor, HWND owner) -> UINT {
      menus.push_back({menu, anchor, owner});
      return menu_choice;
    };
    calls.monitor_dpi = w32::SystemCalls::system().monitor_dpi;
    calls.tick_count = w32::SystemCalls::system().tick_count;
    calls.set_timer = w32::SystemCalls::system().set_timer;
    calls.shell_execute = [this](SHELLEXECUTEINFOW* info) {
      launched.push_back({info->lpVerb ? info->lpVerb : L"", info->lpFile ? info->lpFile : L"",
                          info->lpParameters ? info->lpParameters : L""});
      return TRUE;
    };
  }

  // Builds the application and runs `body` in its set-up hook; the loop ends when the body
  // returns (exit code 0) unless the body asked for another exit itself.
  int run(const std::function<void(w32::Win32App&)>& body) {
    auto user_setup = builder.setup;
    builder.setup = [this, body, user_setup](fw::App& app) -> fw::FwStatus {
      if (user_setup) {
        if (auto done = user_setup(app); !done) return done;
      }
      body(*host);
      if (!exit_requested) app.exit(0);
      return {};
    };
    auto made = w32::make_host(builder, context, pages, calls);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    if (!made) return -1;
    host = *made;
    const int code = host->run_loop();
    host->teardown();
    return code;
  }

  // The built windows as the program gets them, and their handles.
  std::shared_ptr<w32::Win32Window> window(const std::string& label) {
    return std::static_pointer_cast<w32::Win32Window>(host->get_window(label));
  }
  HWND hwnd(const std::string& label) {
    auto found = window(label);
    return found ? found->handle() : nullptr;
  }
  void build_both() {
    for (const auto& settings : context.config.windows) {
      auto built = host->build_window(settings);
      ASSERT_TRUE(built.has_value()) << built.error();
    }
  }
  std::vector<Kind> events_of(const std::string& label) const {
    std::vector<Kind> kinds;
    for (const auto& event : events) {
      if (event.label == label) kinds.push_back(event.kind);
    }
    return kinds;
  }

  struct MenuCall {
    HMENU menu;
    POINT anchor;
    HWND owner;
  };

  fw::Builder builder;
  fw::ApplicationContext context;
  std::shared_ptr<FakeWebViewFactory> pages;
  w32::SystemCalls calls;
  std::shared_ptr<w32::Win32App> host;
  std::vector<RecordedEvent> events;
  std::function<void(fw::Window&, fw::WindowEvent&)> on_event;
  std::vector<ShellCall> shell;
  BOOL notify_answer = TRUE;
  std::optional<RECT> icon_rect;
  std::vector<MenuCall> menus;
  UINT menu_choice = 0;
  std::vector<Launched> launched;
  bool exit_requested = false;
};

}  // namespace brivon::testing
