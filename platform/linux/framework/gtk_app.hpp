#pragma once
// The GTK 3 + WebKitGTK application: windows with web views serving the application's assets
// under "brivon://localhost", the page bridge, the tray icon, single instance and start at login.
// GTK belongs to the main thread; whatever another thread asks of a window or of the tray is run
// there (see on_main below), while emit() and managed state are safe from anywhere.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/common/framework/bridge.hpp"
#include "platform/common/framework/managed_state.hpp"
#include "platform/framework/framework.hpp"
#include "platform/linux/framework/autostart.hpp"
#include "platform/linux/framework/single_instance.hpp"

namespace brivon::platform::framework::gtk {

[[nodiscard]] bool on_main_thread();
// Runs `work` on the main thread later (at once when called there it still waits for the loop).
void post_to_main(std::function<void()> work);
// Runs `work` on the main thread and answers its result: inline on the main thread, else by
// handing it over and waiting for the main loop to run it.
template <class F>
auto on_main(F work) -> decltype(work()) {
  if (on_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

// An RGBA image as a pixbuf of its own (the pixels are copied).
[[nodiscard]] FwResult<GdkPixbuf*> pixbuf_from_image(const Image& image);

class LinuxApp;

class WebWindow final : public Window, public bridge::Page, public std::enable_shared_from_this<WebWindow> {
 public:
  static FwResult<std::shared_ptr<WebWindow>> create(LinuxApp& app, const WindowSettings& settings);
  ~WebWindow() override;

  // The live view of this window, when its data is (or is not) ephemeral as asked; else null.
  [[nodiscard]] WebKitWebView* view_in(bool ephemeral) const {
    return alive_ && ephemeral_ == ephemeral ? view_ : nullptr;
  }

  // Window
  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] FwResult<bool> is_visible() override;
  [[nodiscard]] FwResult<PhysicalSize> outer_size() override;
  [[nodiscard]] FwStatus set_position(PhysicalPosition position) override;
  [[nodiscard]] FwStatus show() override;
  [[nodiscard]] FwStatus hide() override;
  [[nodiscard]] FwStatus unminimize() override;
  [[nodiscard]] FwStatus set_focus() override;

  // bridge::Page
  [[nodiscard]] std::string page_label() const override { return label_; }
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

 private:
  WebWindow(LinuxApp& app, std::string label);
  template <class F>
  auto live(F work) -> decltype(work());
  void connect_signals();
  void window_event(WindowEvent::Kind kind);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean reload_page(gpointer self);

  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };

  LinuxApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string page_uri_;
  bool ephemeral_ = false;
  bool alive_ = true;
  guint reload_source_ = 0;
  gint64 last_process_end_us_ = 0;
  bridge::PageListeners listeners_;
  std::optional<Press> last_press_;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
};

class TrayIcon;

class LinuxApp final : public App, public bridge::Host, public std::enable_shared_from_this<LinuxApp> {
 public:
  LinuxApp(Builder builder, ApplicationContext context, std::unique_ptr<SingleInstance> single_instance);
  ~LinuxApp() override;

  [[noreturn]] void run();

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
  // Opens `url` now; from the main loop itself, outside the web view's signal handlers.
  [[nodiscard]] FwStatus open_now(const std::string& url, const std::optional<std::string>& with);
  void write_log(LogLevel level, std::string_view text) override;

  // For the windows.
  [[nodiscard]] WebKitWebContext* web_context(bool ephemeral);
  // A live view of the same context whose web process a new view should share, or null.
  [[nodiscard]] WebKitWebView* web_process_peer(bool ephemeral) const;
  void window_event(Window& window, WindowEvent& event);
  void window_destroyed(const std::string& label);
  // A link that would open a new window goes to the link opener when it is registered.
  void open_link(const std::string& url);

 protected:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override;
  [[nodiscard]] std::shared_ptr<void> state_erased(std::type_index type) const override;

 private:
  void run_setup();
  // At the end of the run: the tray icons leave the tray and the windows are destroyed, without
  // telling the window-event handler.
  void teardown();
  void second_launch(Launch launch);
  // SIGTERM, SIGINT or SIGHUP, on the main loop: the session-end handler, then exit(0).
  void end_with_session();
  [[nodiscard]] FwResult<AutostartEntry> autostart_entry() const;
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

  Builder builder_;
  ApplicationContext context_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebContext* ephemeral_context_ = nullptr;
  ManagedState state_;
  std::atomic<int> exit_code_ = 0;
  bool session_ended_ = false;
};

class TrayIcon {
 public:
  static FwResult<std::unique_ptr<TrayIcon>> create(LinuxApp& app, TrayIconSettings settings);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon(LinuxApp& app, TrayIconSettings settings);
  void report(TrayIconEvent::Kind kind, guint button, TrayIconEvent::ButtonState state, const GdkEventButton* event);
  void popup(const GdkEvent* trigger);
  static gboolean on_press(GtkStatusIcon*, GdkEventButton*, gpointer self);
  static gboolean on_release(GtkStatusIcon*, GdkEventButton*, gpointer self);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void on_item(GtkMenuItem*, gpointer self);

  LinuxApp& app_;
  TrayIconSettings settings_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace brivon::platform::framework::gtk
