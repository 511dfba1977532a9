#pragma once
// The Win32 application: the main thread's message loop, windows that host their pages through a
// WebViewFactory, the page bridge, the tray icon, single instance, start with Windows and the link
// opener. Win32 windows belong to the thread that made them, the main thread; work from any other
// thread reaches it through a message-only window and a locked queue (MainThread below), while
// emit() and managed state are safe from anywhere. The end of the user's session reaches it
// through a hidden top-level window of its own and ends the run as exit(0) does.
//
// build_application_with (web_view.hpp) is make_host with the process-wide steps around it (DPI
// awareness, COM, single instance, logging) and a Runtime that ends the process; tests call
// make_host themselves and run the loop with run_loop(), which returns.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "platform/common/framework/bridge.hpp"
#include "platform/common/framework/managed_state.hpp"
#include "platform/framework/framework.hpp"
#include "platform/win32/framework/autostart.hpp"
#include "platform/win32/framework/icons.hpp"
#include "platform/win32/framework/single_instance.hpp"
#include "platform/win32/framework/system.hpp"
#include "platform/win32/framework/web_view.hpp"

namespace brivon::platform::framework::win32 {

// The shell calls of the tray icon and the link opener, replaceable so that tests can watch them
// without a taskbar and without launching anything.
struct SystemCalls {
  std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify_icon;
  std::function<HRESULT(const NOTIFYICONIDENTIFIER* icon, RECT* rect)> notify_icon_rect;
  // Shows the menu at `anchor` (the window owns it) and answers the chosen command, 0 for none.
  std::function<UINT(HMENU menu, POINT anchor, HWND owner)> track_menu;
  std::function<BOOL(SHELLEXECUTEINFOW* info)> shell_execute;
  // The DPI of the monitor a window at `rect` would be on; 0 or unset: not known.
  std::function<UINT(const RECT& rect)> monitor_dpi;
  // The clock (GetTickCount64) and SetTimer of the tray icon's retries.
  std::function<ULONGLONG()> tick_count;
  std::function<UINT_PTR(HWND window, UINT_PTR id, UINT delay_ms)> set_timer;
  // Whether this process runs elevated (its token's TokenElevation), and ChangeWindowMessageFilterEx
  // letting one message through to one window. Unset: not elevated.
  std::function<FwResult<bool>()> elevated;
  std::function<BOOL(HWND window, UINT message)> allow_message;
  // The Windows functions themselves.
  [[nodiscard]] static SystemCalls system();
};

// The main thread's queue of work from other threads, and of work the main thread puts off.
// Every piece runs from the message window's procedure, never inside a timer callback
// (TIMERPROC), whose calls Windows may wrap in a handler that swallows every fault: a fault in
// the work goes on to the process's crash filter.
class MainThread {
 public:
  // Creates the message-only window on the calling thread, which becomes the main thread.
  // `window_name` names it, so that a second launch can find it.
  [[nodiscard]] static FwResult<std::unique_ptr<MainThread>> create(const std::wstring& window_name);
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // The one made last on the calling thread (and not yet destroyed); null when there is none.
  [[nodiscard]] static MainThread* of_this_thread();

  [[nodiscard]] bool here() const { return std::this_thread::get_id() == thread_; }
  [[nodiscard]] HWND window() const { return window_; }
  // Runs `work` on the main thread later, from any thread (from the main thread too: it then
  // waits for the loop).
  void post(std::function<void()> work);
  // ... after `delay` at the earliest: a timer of the message window comes due (WM_TIMER, no
  // TIMERPROC) and posts it.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);
  // Runs `work` on the main thread and answers its result: inline there, else by handing it over
  // and waiting until the loop has run it.
  template <class F>
  auto run(F work) -> decltype(work()) {
    if (here()) return work();
    std::optional<decltype(work())> result;
    run_and_wait([&result, &work] { result.emplace(work()); });
    return std::move(*result);
  }
  // The handler of WM_COPYDATA sent to the window (the single-instance hand-over); its answer is
  // the message's result. Without one the window refuses (FALSE).
  void on_copy_data(std::function<LRESULT(const COPYDATASTRUCT&)> handler) { copy_data_ = std::move(handler); }

 private:
  MainThread() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void drain();
  void timer_due(UINT_PTR id);
  // Posts `work` and waits until it has run; what it throws is thrown here. One function for
  // every caller of run(), which keeps the code small.
  void run_and_wait(const std::function<void()>& work);

  HWND window_ = nullptr;
  std::thread::id thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool signalled_ = false;
  // The delayed work by its timer's id; main thread only.
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR last_timer_ = 0;
  std::function<LRESULT(const COPYDATASTRUCT&)> copy_data_;
};

class Win32App;

class Win32Window final : public Window,
                          public bridge::Page,
                          public WebViewClient,
                          public std::enable_shared_from_this<Win32Window> {
 public:
  static FwResult<std::shared_ptr<Win32Window>> create(Win32App& app, const WindowSettings& settings);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Window
  [[nodiscard]] std::string label() const override { return settings_.label; }
  [[nodiscard]] FwResult<bool> is_visible() override;
  [[nodiscard]] FwResult<PhysicalSize> outer_size() override;
  [[nodiscard]] FwStatus set_position(PhysicalPosition position) override;
  [[nodiscard]] FwStatus show() override;
  [[nodiscard]] FwStatus hide() override;
  [[nodiscard]] FwStatus unminimize() override;
  [[nodiscard]] FwStatus set_focus() override;

  // bridge::Page
  [[nodiscard]] std::string page_label() const override { return settings_.label; }
  [[nodiscard]] bool local_origin() const override;
  void run_script(std::string script) override;
  [[nodiscard]] bridge::PageListeners& listeners() override { return listeners_; }
  [[nodiscard]] FwResult<bool> page_is_visible() override { return is_visible(); }
  [[nodiscard]] FwStatus page_hide() override { return hide(); }
  [[nodiscard]] FwStatus page_minimize() override;
  [[nodiscard]] FwStatus start_dragging() override;
  [[nodiscard]] FwStatus toggle_maximize() override;
  [[nodiscard]] FwResult<bool> is_maximized() override;
  [[nodiscard]] FwResult<bool> is_focused() override;
  [[nodiscard]] FwResult<PhysicalSize> page_outer_size() override { return outer_size(); }
  [[nodiscard]] FwResult<double> scale_factor() override;
  [[nodiscard]] FwResult<std::string> title() override;

  // WebViewClient
  void web_message(std::string_view source_uri, std::string text) override;
  void document_started() override { listeners_.clear(); }
  void open_link(const std::string& url) override;

  // The window's handle; null once it is destroyed. Main thread only.
  [[nodiscard]] HWND handle() const { return window_; }
  // From now on the window-event handler hears nothing of this window (the application is ending).
  void mute() { quiet_ = true; }
  // Destroys the window without telling the window-event handler.
  void destroy_quietly();

 private:
  Win32Window(Win32App& app, WindowSettings settings) : app_(app), settings_(std::move(settings)) {}
  template <class F>
  auto live(F work) -> decltype(work());
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT calc_size(WPARAM wparam, LPARAM lparam);
  LRESULT hit_test(WPARAM wparam, LPARAM lparam);
  void min_max_info(MINMAXINFO& info) const;
  void window_event(WindowEvent::Kind kind);
  void apply_client_size();
  void place_page();
  // Moves the window, sized for the DPI of the monitor it lands on; false when the move failed.
  bool place_at(POINT position);
  // Brings a minimized (or, when of fixed size, maximized) window back at its own size, at the
  // place it was given meanwhile.
  void restore(bool activate);
  [[nodiscard]] bool needs_restore() const;
  void theme_changed();
  // The height of the strip at the top that the page leaves for resizing (0 when there is none).
  [[nodiscard]] int top_strip() const;
  // The frame around the client area as it is, and as it would be at `dpi`.
  [[nodiscard]] SIZE frame() const;
  [[nodiscard]] SIZE frame_for(UINT dpi) const;
  // The outer size of the window's definition at `dpi`, and the size the window would have at
  // `dpi` (a fixed-size window's own, a resizable one's present size scaled).
  [[nodiscard]] SIZE defined_size(UINT dpi) const;
  [[nodiscard]] SIZE outer_size_for(UINT dpi) const;
  [[nodiscard]] static int physical(double logical, UINT dpi);

  Win32App& app_;
  WindowSettings settings_;
  HWND window_ = nullptr;
  UINT dpi_ = 0;
  UINT frame_dpi_ = 0;         // the DPI the present frame was laid out for
  bool dpi_changing_ = false;  // inside the resize of a DPI change
  std::optional<POINT> pending_position_;
  COLORREF surface_ = 0;
  std::unique_ptr<WebView> view_;
  bridge::PageListeners listeners_;
  bool quiet_ = false;
  RECT last_rect_{};
};

class TrayIcon;

class Win32App final : public App, public bridge::Host, public std::enable_shared_from_this<Win32App> {
 public:
  Win32App(Builder builder, ApplicationContext context, std::shared_ptr<WebViewFactory> pages, SystemCalls calls,
           std::unique_ptr<MainThread> main, std::unique_ptr<SingleInstance> single_instance);
  ~Win32App() override;

  // How long the end at the session's end waits for other holders of the managed state: with the
  // report client's 2 s it stays well inside the 5 s after which Windows shows the program as
  // blocking the sign-out.
  static constexpr std::chrono::milliseconds SESSION_END_HOLDER_WAIT{1000};
  // The timer of the session window that writes the count of refused launch messages.
  static constexpr UINT_PTR REFUSAL_TIMER = 1;
  static constexpr ULONGLONG REFUSAL_COUNT_INTERVAL_MS = 60'000;

  // Calls the set-up hook once the loop runs, then runs the loop until exit() and answers the
  // exit code. A failed set-up hook ends the loop with 101.
  int run_loop();
  // Removes the tray icons and destroys the windows (quietly), on the main thread after the loop.
  void teardown();
  // Ends the run on the main thread: the teardown, then the managed state is destroyed (other
  // holders waited for until `holder_wait` at most), so that what a value owes is settled while
  // the process still runs (ManagedState::release), then the process ends with `code`
  // (platform::process::end). After the loop, and at the session's end.
  [[noreturn]] void end_run(int code, std::chrono::milliseconds holder_wait = ManagedState::HOLDER_WAIT);
  // The session ends (WM_ENDSESSION with wParam TRUE, to any top-level window of ours): the
  // session-end handler, then the end of the run with 0 before the message returns, since the
  // process may be ended at any time after that. A host that does not own its process (tests)
  // ends its loop with 0 instead.
  void end_with_session();
  // The process is this application's to end (build_application_with).
  void own_process() { owns_process_ = true; }
  // From now on a launch is told this instance is ending, so that it waits for it to go and
  // starts in its place: the run ends, or the start failed and the process ends with it.
  void refuse_launches() { ending_ = true; }
  // The hidden top-level window that hears the session's end (a message-only window does not).
  [[nodiscard]] HWND session_window() const { return session_window_; }

  // App
  [[nodiscard]] const ApplicationContext& context() const override { return context_; }
  [[nodiscard]] FwResult<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] std::shared_ptr<App> handle() override { return shared_from_this(); }
  [[nodiscard]] std::shared_ptr<Window> get_window(std::string_view label) override;
  [[nodiscard]] FwResult<std::shared_ptr<Window>> build_window(const WindowSettings& settings) override;
  [[nodiscard]] FwStatus emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  [[nodiscard]] FwResult<MenuItem> menu_item(std::string id, std::string text, bool enabled,
                                             std::optional<std::string> accelerator) override;
  [[nodiscard]] FwResult<Menu> menu(std::vector<MenuItem> items) override;
  [[nodiscard]] FwStatus build_tray_icon(TrayIconSettings settings) override;
  [[nodiscard]] std::optional<PhysicalPosition> cursor_position() override;
  [[nodiscard]] std::optional<ScreenRect> work_area_near(PhysicalPosition point) override;

  // bridge::Host
  [[nodiscard]] App& host_app() override { return *this; }
  void call_command(CommandCall call) override;
  [[nodiscard]] FwStatus emit_to_pages(std::string_view event, std::string payload_json) override {
    return emit(event, std::move(payload_json));
  }
  [[nodiscard]] std::string framework_version() const override;
  [[nodiscard]] FwStatus autostart_enable() override;
  [[nodiscard]] FwStatus autostart_disable() override;
  [[nodiscard]] FwResult<bool> autostart_is_enabled() override;
  void open_url(const std::string& url, const std::optional<std::string>& with, OpenDone done) override;
  void write_log(LogLevel level, std::string_view text) override;

  // For the windows and the tray icon.
  [[nodiscard]] MainThread& main() { return *main_; }
  [[nodiscard]] WebViewFactory& pages() { return *pages_; }
  [[nodiscard]] const SystemCalls& calls() const { return calls_; }
  // The default window icon in the sizes asked for (an empty set without one).
  [[nodiscard]] IconSet& icons() { return *icons_; }
  // Gives `window` the default icon at the sizes of `dpi` (its title bar, Alt+Tab, the taskbar).
  void set_window_icons(HWND window, UINT dpi);
  void window_event(Window& window, WindowEvent& event);
  void window_destroyed(const std::string& label);
  // Writes a line of the framework's own through the program's logger, else to standard error.
  void note(LogLevel level, std::string_view text) const;
  // A link a page would open in a new window or away from its own origin: opened only when the
  // opener is registered, intercepts clicks and the scope allows the URL.
  void open_link(const std::string& url);
  // Opens `url` through the shell now (ShellExecuteExW, which may wait for the shell): only ever
  // called from the main loop itself, outside any web view's handler.
  [[nodiscard]] FwStatus open_now(const std::string& url, const std::optional<std::string>& with);
  // The entry of the start-with-Windows facility (the keys can be replaced for tests).
  [[nodiscard]] FwResult<AutostartEntry> autostart_entry() const;
  void set_autostart_keys(std::wstring key, std::wstring approval_key) {
    autostart_key_ = std::move(key);
    autostart_approval_key_ = std::move(approval_key);
  }

 protected:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override;
  [[nodiscard]] std::shared_ptr<void> state_erased(std::type_index type) const override;

 private:
  void run_setup();
  // A second launch's message: held until the set-up hook has run, then handed to the callback.
  LRESULT take_launch(const COPYDATASTRUCT& data);
  void deliver_launch(Launch launch);
  // An elevated instance lets WM_COPYDATA through UIPI to its message window.
  void let_launches_through();
  // A launch message that was refused, and the count of those not yet written.
  void launch_refused(std::string_view reason);
  void write_refusal_count();
  [[nodiscard]] ULONGLONG tick() const;
  static LRESULT CALLBACK session_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Builder builder_;
  ApplicationContext context_;
  std::shared_ptr<WebViewFactory> pages_;
  SystemCalls calls_;
  std::unique_ptr<MainThread> main_;
  std::unique_ptr<SingleInstance> single_instance_;
  bool set_up_ = false;
  // Set by exit() from any thread, at the session's end and when the start fails: a launch that
  // comes now is told this instance is ending.
  std::atomic<bool> ending_{false};
  bool owns_process_ = false;
  bool finishing_ = false;      // end_run is under way
  bool session_ended_ = false;  // end_with_session has run
  HWND session_window_ = nullptr;
  // Refused launch messages: whether one was written, the count since, when the last line was
  // written, and whether the count's timer runs.
  bool refusal_written_ = false;
  unsigned long long refusals_uncounted_ = 0;
  ULONGLONG refusal_written_at_ = 0;
  bool refusal_timer_ = false;
  std::vector<Launch> held_launches_;
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  std::unique_ptr<IconSet> icons_;
  std::wstring autostart_key_ = RUN_KEY;
  std::wstring autostart_approval_key_ = APPROVAL_KEY;
  ManagedState state_;
};

class TrayIcon {
 public:
  // The message the shell sends the icon's window for mouse and keyboard events.
  static constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;

  // The timer that tries again to add an icon the shell did not take.
  static constexpr UINT_PTR RETRY_TIMER = 1;

  static FwResult<std::unique_ptr<TrayIcon>> create(Win32App& app, TrayIconSettings settings);
  // Removes the icon from the notification area.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  [[nodiscard]] HWND window() const { return window_; }

 private:
  TrayIcon(Win32App& app, TrayIconSettings settings) : app_(app), settings_(std::move(settings)) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  [[nodiscard]] NOTIFYICONDATAW data(UINT flags) const;
  // Adds the icon (or updates the one the shell still has), then asks for version 4; on a
  // failure of either the retry timer runs.
  bool add();
  // Asks for version 4 of the callback messages; on failure the retry timer runs.
  bool set_version();
  // Notes a failed try of the present step: when it failed first, and the timer for the next.
  void failed(std::string_view first_note, DWORD error);
  // The present step is over: noted with the number of failed tries when it had failed and
  // `note` is not empty, and the measure starts afresh.
  void recovered(std::string_view note);
  void schedule_retry();
  void callback(UINT event, POINT anchor);
  // A keyboard selection, reported once even where the shell sends it twice.
  void key_select(POINT anchor);
  void report(TrayIconEvent::Kind kind, TrayIconEvent::Button button, TrayIconEvent::ButtonState state, POINT anchor);
  void show_menu(POINT anchor);

  // The icon at the size of `dpi`, the tray window's when 0.
  [[nodiscard]] HICON current_icon(UINT dpi = 0);

  Win32App& app_;
  TrayIconSettings settings_;
  HWND window_ = nullptr;
  std::unique_ptr<IconSet> own_icons_;  // from the settings' image, when they have one
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  // Whether the shell said it took NOTIFYICON_VERSION_4. The callbacks are read by their layout
  // whatever it said: a call that timed out may still have been applied.
  bool version_set_ = false;
  // When the present step (the add, then the version) first failed, by the tick count; empty
  // while nothing fails. The retry schedule runs from it.
  std::optional<ULONGLONG> failing_since_;
  int failed_tries_ = 0;
  ULONGLONG last_key_select_ = 0;
};

// How long the tray icon waits before it tries again, `failing_ms` after its first failure:
// every 2 s for the first 2 minutes (Explorer still busy at logon), then every 30 s.
[[nodiscard]] UINT tray_retry_delay_ms(ULONGLONG failing_ms);

// Builds the application on the calling thread, which becomes its main thread. The set-up hook
// runs once run_loop() has started.
[[nodiscard]] FwResult<std::shared_ptr<Win32App>> make_host(Builder builder, ApplicationContext context,
                                                            std::shared_ptr<WebViewFactory> pages, SystemCalls calls,
                                                            std::unique_ptr<SingleInstance> single_instance = nullptr);

}  // namespace brivon::platform::framework::win32
