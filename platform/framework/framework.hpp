#pragma once
// The desktop window framework as the program uses it: an application built from an
// ApplicationContext and a Builder of facilities and handlers, windows with web views looked up by
// label, events to every page, managed state by type, menus, a tray icon, and the page bridge's
// command calls. Every operation answers at once; window operations belong to the main thread
// (from another thread they are marshalled there), while emit() and managed state are safe from
// any thread. Implementations: platform/linux/framework (GTK 3 + WebKitGTK) and
// platform/win32/framework; tests use a recording fake.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/framework/context.hpp"

namespace brivon::platform::framework {

using FwStatus = std::expected<void, std::string>;
template <class T>
using FwResult = std::expected<T, std::string>;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
// A screen rectangle in physical pixels, right and bottom exclusive.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual std::string label() const = 0;
  [[nodiscard]] virtual FwResult<bool> is_visible() = 0;
  [[nodiscard]] virtual FwResult<PhysicalSize> outer_size() = 0;
  [[nodiscard]] virtual FwStatus set_position(PhysicalPosition position) = 0;
  [[nodiscard]] virtual FwStatus show() = 0;
  [[nodiscard]] virtual FwStatus hide() = 0;
  [[nodiscard]] virtual FwStatus unminimize() = 0;
  [[nodiscard]] virtual FwStatus set_focus() = 0;
};

// A window event as the window-event handler sees it. For a close request the handler may
// prevent the close.
class WindowEvent {
 public:
  enum class Kind : std::uint8_t { CloseRequested, Focused, Unfocused, Moved, Resized, ScaleFactorChanged, Destroyed };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  enum class ButtonState : std::uint8_t { Up, Down };
  struct PhysicalRect {
    std::int32_t x, y;
    std::uint32_t width, height;
  };
  struct LogicalRect {
    double x, y, width, height;
  };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState button_state = ButtonState::Up;  // for a click
  // The icon's rectangle, in physical pixels or in logical units, as the system reports it.
  std::variant<PhysicalRect, LogicalRect> rect = PhysicalRect{0, 0, 0, 0};
};

struct MenuEvent {
  std::string id;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

class App;

struct TrayIconSettings {
  std::string tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  std::optional<Image> icon;
  std::function<void(App&, const MenuEvent&)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_tray_icon_event;
};

// The application, and the handle to it that other threads may hold (as std::shared_ptr<App>).
class App {
 public:
  virtual ~App() = default;

  [[nodiscard]] virtual const ApplicationContext& context() const = 0;
  // The roaming application-data folder joined with the application identifier.
  [[nodiscard]] virtual FwResult<std::filesystem::path> app_data_dir() const = 0;
  [[nodiscard]] virtual std::shared_ptr<App> handle() = 0;

  [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  [[nodiscard]] virtual FwResult<std::shared_ptr<Window>> build_window(const WindowSettings& settings) = 0;

  // Sends an event to every page; `payload_json` is a JSON text.
  [[nodiscard]] virtual FwStatus emit(std::string_view event, std::string payload_json) = 0;
  // Asks the event loop to end the process with `code`.
  virtual void exit(int code) = 0;

  [[nodiscard]] virtual FwResult<MenuItem> menu_item(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string> accelerator) = 0;
  [[nodiscard]] virtual FwResult<Menu> menu(std::vector<MenuItem> items) = 0;
  [[nodiscard]] virtual FwStatus build_tray_icon(TrayIconSettings settings) = 0;

  // The pointer position (GetCursorPos), empty when it cannot be read.
  [[nodiscard]] virtual std::optional<PhysicalPosition> cursor_position() = 0;
  // The work area of the monitor nearest a point (MonitorFromPoint with MONITOR_DEFAULTTONEAREST,
  // then GetMonitorInfoW), empty when it cannot be read.
  [[nodiscard]] virtual std::optional<ScreenRect> work_area_near(PhysicalPosition point) = 0;

  // Managed state: one value per type; a second value of a type already kept is discarded
  // (the answer is then false). The values live until the end of the run: once the windows and
  // tray icons are gone, the framework destroys them, the last handed over first, before the
  // process ends (and waits a moment for another thread that still holds one to let go).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

 protected:
  virtual bool manage_erased(std::type_index type, std::shared_ptr<void> value) = 0;
  [[nodiscard]] virtual std::shared_ptr<void> state_erased(std::type_index type) const = 0;
};

// The one-time answer channel of a command call: the first resolve or reject wins, later ones
// are ignored. A channel dropped unanswered rejects with "command was not answered".
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (sink_) sink_(false, "\"command was not answered\"");
  }
  void resolve(std::string json) { answer(true, std::move(json)); }
  void reject(std::string json) { answer(false, std::move(json)); }
  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  void answer(bool ok, std::string json) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(json));
  }
  Sink sink_;
};

// A page's call of one of the program's commands. `arguments_json` is the JSON object of
// arguments; the answer is one JSON value, or a rejection carrying one (an error text as a JSON
// string).
struct CommandCall {
  std::string name;
  std::string arguments_json;
  std::string window_label;
  App& app;
  Responder responder;
};

// The framework's own answer to a call that no handler takes: a rejection with "unknown command
// {name}". A handler that does not know a command gives the call back here unanswered.
void reject_unknown_command(CommandCall& call);

enum class LogLevel : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// Facilities and handlers, registered in this order by the program.
struct Builder {
  // Single instance: called on the running instance's main thread with a second launch's
  // arguments and working folder; the second process ends with exit status 0.
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> single_instance;
  struct Autostart {
    std::vector<std::string> args;
    std::optional<std::string> app_name;
  };
  std::optional<Autostart> autostart;
  struct Opener {
    bool open_links_on_click = true;
  };
  std::optional<Opener> opener;
  struct Logging {
    LogLevel level = LogLevel::Info;
    // Installs the program's logger with the level and the per-application log folder.
    std::function<void(LogLevel level, const std::filesystem::path& log_dir)> install;
    // Writes one record of the framework's own through the program's logger (a framework without
    // it writes to standard error).
    std::function<void(LogLevel level, std::string_view text)> write;
  };
  std::optional<Logging> logging;
  std::function<FwStatus(App&)> setup;
  // Tells the user why the program ends when the set-up hook fails (the framework also writes it
  // to standard error and through the logging facility); unset, the user is not told.
  std::function<void(std::string_view text)> tell_user;
  std::function<void(Window&, WindowEvent&)> on_window_event;
  std::function<void(CommandCall)> command_handler;
  // Called on the main thread when the user's session ends (Windows: sign-out, shutdown or
  // restart, or an installer's Restart Manager closing the program; Linux: SIGTERM, SIGINT or
  // SIGHUP); the framework then ends the run as after exit(0).
  std::function<void(App&)> on_session_end;
};

// A built application: run() enters the event loop and, once asked to exit, removes the tray
// icons, destroys the windows and the managed state, and ends the process with the exit code
// given to App::exit, running no static destructors.
class Runtime {
 public:
  virtual ~Runtime() = default;
  [[noreturn]] virtual void run() = 0;
};

// Builds the application. In a second launch of the same identifier this hands the launch over
// to the running instance and ends the process with exit status 0.
[[nodiscard]] FwResult<std::unique_ptr<Runtime>> build_application(Builder builder, ApplicationContext context);

}  // namespace brivon::platform::framework
