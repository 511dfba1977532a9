#pragma once
// A recording fake of the window framework (platform/framework/framework.hpp) for tests of the
// shell, start-up, the page commands and anything else that talks to framework::App.
//
//   FakeApp app;                                   // no windows, empty context
//   auto flyout = app.add_window("flyout");        // hidden, 540 x 338, at (0, 0)
//   app.fail("flyout.show", "no display");         // every later flyout.show() answers that error
//   app.cursor = PhysicalPosition{10, 20};         // what cursor_position() answers (empty: unknown)
//   app.work_area = ScreenRect{0, 0, 1920, 1040};  // what work_area_near() answers (empty: failure)
//   ... run the code under test ...
//   app.calls()    -> {"flyout.is_visible", "flyout.outer_size", "work_area_near 0 0", ...}
//   app.emitted()  -> {{"brivon://shown", "null"}}
//
// Every operation that the program can call is recorded in one list, in call order, windows and
// application alike, as "<op>[ <arguments>]" for the application and "<label>.<op>[ <arguments>]"
// for a window. The records (and the failure keys) are:
//   window:  "<label>.is_visible", "<label>.outer_size", "<label>.set_position <x> <y>",
//            "<label>.show", "<label>.hide", "<label>.unminimize", "<label>.set_focus"
//   app:     "app_data_dir", "build_window <label>", "emit <event> <payload>", "exit <code>",
//            "menu_item <id> <text>", "menu <id>,<id>,...", "build_tray_icon",
//            "cursor_position", "work_area_near <x> <y>"
// Look-ups (get_window, state, context, handle) are not recorded: the program does them all the
// time and they cannot fail.
//
// fail(key, error) makes an operation answer `error` from then on (until clear_failure/-s). The
// key is the record's operation without arguments ("flyout.hide", "emit", "build_window"), or
// for the application's operations with one detail, "<op>:<detail>": "build_window:flyout",
// "emit:brivon://shown", "menu_item:quit". A failed operation is still recorded and changes no
// state. exit and the two screen queries cannot fail (script cursor / work_area instead).
//
// The fake windows keep the state the operations give them (visible, minimized, focused,
// position), so a sequence of handler calls behaves like the real thing. Managed state works as
// the framework's does (first value of a type wins). emit(), manage() and state() are safe from
// any thread, as the framework promises; the rest belongs to the test's thread.
//
// make_command_call() builds a CommandCall whose Responder writes into a CommandReply, so a test
// can hand the call to a command handler and read what was answered.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::testing {

namespace fw = brivon::platform::framework;

class FakeApp;

class FakeWindow : public fw::Window {
 public:
  FakeWindow(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] fw::FwResult<bool> is_visible() override;
  [[nodiscard]] fw::FwResult<fw::PhysicalSize> outer_size() override;
  [[nodiscard]] fw::FwStatus set_position(fw::PhysicalPosition position) override;
  [[nodiscard]] fw::FwStatus show() override;
  [[nodiscard]] fw::FwStatus hide() override;
  [[nodiscard]] fw::FwStatus unminimize() override;
  [[nodiscard]] fw::FwStatus set_focus() override;

  // The window's state, for scripting and for assertions.
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  fw::PhysicalPosition position;
  fw::PhysicalSize size{540, 338};
  // Runs after each move that succeeded, as a system would (e.g. resizing the window for the DPI
  // of the monitor it moved to).
  std::function<void(FakeWindow&)> on_moved;
  // The definition the window was built from (build_window only).
  std::optional<fw::WindowSettings> settings;

 private:
  [[nodiscard]] fw::FwStatus operation(std::string_view op, std::string_view arguments = {});

  FakeApp& app_;
  std::string label_;
};

struct EmittedEvent {
  std::string event;
  std::string payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class FakeApp : public fw::App, public std::enable_shared_from_this<FakeApp> {
 public:
  FakeApp() = default;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  // --- scripting -------------------------------------------------------------------------
  // Adds an existing window (as if built earlier); replaces one of the same label.
  std::shared_ptr<FakeWindow> add_window(std::string label, bool visible = false);
  // Removes a window, as a close does: later look-ups find nothing.
  void remove_window(std::string_view label);
  [[nodiscard]] std::shared_ptr<FakeWindow> window(std::string_view label) const;

  void fail(std::string key, std::string error);
  void clear_failure(const std::string& key);
  void clear_failures();

  // The configuration context() answers.
  fw::ApplicationContext context_value;
  // What app_data_dir() answers unless it is made to fail.
  std::filesystem::path app_data_path = "/nonexistent/brivon-fake";
  std::optional<fw::PhysicalPosition> cursor;
  std::optional<fw::ScreenRect> work_area;

  // --- observations ------------------------------------------------------------------------
  [[nodiscard]] std::vector<std::string> calls() const;
  void clear_calls();
  [[nodiscard]] std::vector<EmittedEvent> emitted() const;  // only the emissions that succeeded
  [[nodiscard]] std::optional<int> exit_code() const;
  // The settings of the last tray icon built, with its handlers.
  [[nodiscard]] const std::optional<fw::TrayIconSettings>& tray_icon() const { return tray_icon_; }
  // Types handed to manage() in order, including discarded ones (as typeid names).
  [[nodiscard]] std::vector<std::string> managed_order() const;

  // --- fw::App -------------------------------------------------------------------------------
  [[nodiscard]] const fw::ApplicationContext& context() const override { return context_value; }
  [[nodiscard]] fw::FwResult<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] std::shared_ptr<fw::App> handle() override;
  [[nodiscard]] std::shared_ptr<fw::Window> get_window(std::string_view label) override;
  [[nodiscard]] fw::FwResult<std::shared_ptr<fw::Window>> build_window(const fw::WindowSettings& settings) override;
  [[nodiscard]] fw::FwStatus emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  [[nodiscard]] fw::FwResult<fw::MenuItem> menu_item(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string> accelerator) override;
  [[nodiscard]] fw::FwResult<fw::Menu> menu(std::vector<fw::MenuItem> items) override;
  [[nodiscard]] fw::FwStatus build_tray_icon(fw::TrayIconSettings settings) override;
  [[nodiscard]] std::optional<fw::PhysicalPosition> cursor_position() override;
  [[nodiscard]] std::optional<fw::ScreenRect> work_area_near(fw::PhysicalPosition point) override;

 protected:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override;
  [[nodiscard]] std::shared_ptr<void> state_erased(std::type_index type) const override;

 private:
  friend class FakeWindow;
  // Records "<op> <arguments>" and answers the scripted failure of `op` or of "<op>:<detail>".
  [[nodiscard]] std::optional<std::string> record(std::string_view op, std::string_view detail,
                                                  std::string_view arguments) const;

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<EmittedEvent> emitted_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> managed_order_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::optional<int> exit_code_;
  std::optional<fw::TrayIconSettings> tray_icon_;
};

// What a command handler answered through the call's Responder.
struct CommandReply {
  int answers = 0;  // how many times the sink was called (the Responder allows one)
  bool ok = false;
  std::string json;
  [[nodiscard]] bool answered() const { return answers > 0; }
};

struct PreparedCall {
  fw::CommandCall call;
  std::shared_ptr<CommandReply> reply;
};

// A command call as the page bridge would make it. A Responder dropped unanswered shows up as
// a rejection with "\"command was not answered\"".
[[nodiscard]] PreparedCall make_command_call(fw::App& app, std::string name, std::string arguments_json = "{}",
                                             std::string window_label = "main");

}  // namespace brivon::testing
