// One window: a GtkWindow holding a WebKitWebView with its own content manager, into which the
// transport script is injected at document start of the top frame. Sizes in the window settings
// are logical; GTK applies the monitor's scale factor itself, and the physical values the
// program asks for are the logical ones times gtk_widget_get_scale_factor().
//
// The windows' views share one web process: every view after the first is made as a related view
// of a live one with the same web context (each still has its own content manager, settings,
// transport script and message handler). A second web process would cost as much memory as the
// first for two small pages. They are painted in software: on first show a hidden view would
// otherwise build its GL compositor, which on a software GL stack leaves the window blank for
// seconds and adds over 100 MB. Should the web process end, every page it held is loaded again.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "platform/linux/framework/gtk_app.hpp"

namespace brivon::platform::framework::gtk {
namespace {

int logical(double value) { return static_cast<int>(std::lround(value)); }

// A page that takes its web process down as it loads must not have it restarted in a busy loop:
// an end soon after the last one waits this long before the page is loaded again.
constexpr guint RELOAD_BACKOFF_MS = 5000;
constexpr gint64 QUICK_END_US = 10 * G_USEC_PER_SEC;

std::string page_uri(const std::string& page) {
  if (page.find("://") != std::string::npos) return page;
  std::string_view path = page;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", bridge::ORIGIN, path);
}

}  // namespace

WebWindow::WebWindow(LinuxApp& app, std::string label) : app_(app), label_(std::move(label)) {}

WebWindow::~WebWindow() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  if (alive_ && window_) {
    alive_ = false;
    gtk_widget_destroy(window_);
  }
  if (content_) g_object_unref(content_);
}

template <class F>
auto WebWindow::live(F work) -> decltype(work()) {
  return on_main([this, &work]() -> decltype(work()) {
    if (!alive_) return std::unexpected(fmt::format("window {} was closed", label_));
    return work();
  });
}

FwResult<std::shared_ptr<WebWindow>> WebWindow::create(LinuxApp& app, const WindowSettings& settings) {
  if (settings.label.empty()) return std::unexpected("a window needs a label");
  if (settings.size.width < 1 || settings.size.height < 1) {
    return std::unexpected(fmt::format("window {} has no size", settings.label));
  }
  std::shared_ptr<WebWindow> self(new WebWindow(app, settings.label));
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  self->window_ = GTK_WIDGET(window);
  gtk_window_set_title(window, settings.title.c_str());
  int width = logical(settings.size.width);
  int height = logical(settings.size.height);
  gtk_window_set_default_size(window, width, height);
  // A window the user may not resize keeps its size through equal minimum and maximum hints:
  // GTK would size a non-resizable window to its content's request instead, and a web view asks
  // for the whole screen.
  GdkGeometry geometry{};
  int hints = 0;
  if (!settings.resizable) {
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    hints |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (settings.min_size) {
    geometry.min_width = logical(settings.min_size->width);
    geometry.min_height = logical(settings.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.resizable && settings.max_size) {
    geometry.max_width = logical(settings.max_size->width);
    geometry.max_height = logical(settings.max_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, settings.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window, settings.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, settings.focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, settings.focusable ? TRUE : FALSE);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (const auto& icon = app.context().default_window_icon) {
    auto pixbuf = pixbuf_from_image(*icon);
    if (pixbuf) {
      gtk_window_set_icon(window, *pixbuf);
      g_object_unref(*pixbuf);
    }
  }

  self->content_ = webkit_user_content_manager_new();
  std::string transport = bridge::transport_script(settings.label);
  WebKitUserScript* script = webkit_user_script_new(transport.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->content_, script);
  webkit_user_script_unref(script);
  std::string handler(bridge::MESSAGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler(self->content_, handler.c_str());

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(web_settings, settings.javascript ? TRUE : FALSE);
  webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  self->ephemeral_ = settings.incognito;
  // A related view takes its web context (and so its data store) from the view it relates to.
  if (WebKitWebView* peer = app.web_process_peer(settings.incognito)) {
    self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", peer, "user-content-manager",
                                               self->content_, "settings", web_settings, nullptr));
  } else {
    self->view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(settings.incognito),
                                     "user-content-manager", self->content_, "settings", web_settings, nullptr));
  }
  g_object_unref(web_settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));

  self->connect_signals();
  self->page_uri_ = page_uri(settings.page);
  webkit_web_view_load_uri(self->view_, self->page_uri_.c_str());
  if (settings.visible) gtk_widget_show(self->window_);
  return self;
}

void WebWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
  std::string signal = fmt::format("script-message-received::{}", bridge::MESSAGE_HANDLER);
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
}

void WebWindow::window_event(WindowEvent::Kind kind) {
  WindowEvent event(kind);
  app_.window_event(*this, event);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  window->app_.window_event(*window, event);
  return event.close_prevented() ? TRUE : FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->window_event(WindowEvent::Kind::Focused);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->window_event(WindowEvent::Kind::Unfocused);
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  bool moved = event->x != window->last_x_ || event->y != window->last_y_;
  bool resized = event->width != window->last_width_ || event->height != window->last_height_;
  window->last_x_ = event->x;
  window->last_y_ = event->y;
  window->last_width_ = event->width;
  window->last_height_ = event->height;
  if (moved) window->window_event(WindowEvent::Kind::Moved);
  if (resized) window->window_event(WindowEvent::Kind::Resized);
  return FALSE;
}

void WebWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  static_cast<WebWindow*>(self)->window_event(WindowEvent::Kind::ScaleFactorChanged);
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (!window->alive_) return;
  // The application drops its reference below; keep the object until this handler is done.
  auto keep = window->shared_from_this();
  window->alive_ = false;
  window->window_event(WindowEvent::Kind::Destroyed);
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->app_.window_destroyed(window->label_);
}

gboolean WebWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<WebWindow*>(self)->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

void WebWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (!window->alive_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  bridge::handle_message(window->app_, window->shared_from_this(), message);
}

void WebWindow::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(self)->listeners_.clear();
}

gboolean WebWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target(uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  static_cast<WebWindow*>(self)->app_.open_link(target);
  return TRUE;
}

void WebWindow::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  // Only this program could ask for the end, and it never does; a reload would undo it.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !window->alive_) return;
  // The page's listeners went with it; its next load registers them afresh.
  window->listeners_.clear();
  const gint64 now = g_get_monotonic_time();
  const bool quick = window->last_process_end_us_ != 0 && now - window->last_process_end_us_ < QUICK_END_US;
  window->last_process_end_us_ = now;
  std::fprintf(stderr, "window framework: the web process of window %s %s; loading its page again\n",
               window->label_.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "ended");
  if (window->reload_source_ != 0) return;
  // Later, not from inside the signal: every view of the process hears of its end first.
  window->reload_source_ = g_timeout_add(quick ? RELOAD_BACKOFF_MS : 0, reload_page, window);
}

gboolean WebWindow::reload_page(gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->reload_source_ = 0;
  if (window->alive_ && window->view_) webkit_web_view_load_uri(window->view_, window->page_uri_.c_str());
  return G_SOURCE_REMOVE;
}

bool WebWindow::local_origin() const {
  if (!alive_ || !view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  std::string_view text(uri);
  return text.size() > bridge::ORIGIN.size() && text.starts_with(bridge::ORIGIN) && text[bridge::ORIGIN.size()] == '/';
}

void WebWindow::run_script(std::string script) {
  if (!on_main_thread()) {
    std::weak_ptr<WebWindow> weak = weak_from_this();
    post_to_main([weak, script = std::move(script)]() mutable {
      if (auto window = weak.lock()) window->run_script(std::move(script));
    });
    return;
  }
  if (!alive_ || !view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

FwResult<bool> WebWindow::is_visible() {
  return live([this]() -> FwResult<bool> { return gtk_widget_get_visible(window_) != FALSE; });
}

FwResult<PhysicalSize> WebWindow::outer_size() {
  return live([this]() -> FwResult<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(window_);
    int width = 0;
    int height = 0;
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (surface && gtk_widget_get_mapped(window_) && gtk_window_get_decorated(GTK_WINDOW(window_))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(surface, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    }
    return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
}

FwStatus WebWindow::set_position(PhysicalPosition position) {
  return live([this, position]() -> FwStatus {
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
    return {};
  });
}

FwStatus WebWindow::show() {
  return live([this]() -> FwStatus {
    gtk_widget_show(window_);
    return {};
  });
}

FwStatus WebWindow::hide() {
  return live([this]() -> FwStatus {
    gtk_widget_hide(window_);
    return {};
  });
}

FwStatus WebWindow::unminimize() {
  return live([this]() -> FwStatus {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

FwStatus WebWindow::set_focus() {
  return live([this]() -> FwStatus {
    if (!gtk_widget_get_visible(window_)) return {};
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

FwStatus WebWindow::page_minimize() {
  return live([this]() -> FwStatus {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}

FwStatus WebWindow::start_dragging() {
  return live([this]() -> FwStatus {
    if (!last_press_) return std::unexpected(fmt::format("window {} has no pointer press to move from", label_));
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button),
                               static_cast<gint>(last_press_->x_root), static_cast<gint>(last_press_->y_root),
                               last_press_->time);
    return {};
  });
}

FwStatus WebWindow::toggle_maximize() {
  return live([this]() -> FwStatus {
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
    return {};
  });
}

FwResult<bool> WebWindow::is_maximized() {
  return live([this]() -> FwResult<bool> { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; });
}

FwResult<bool> WebWindow::is_focused() {
  return live([this]() -> FwResult<bool> { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; });
}

FwResult<double> WebWindow::scale_factor() {
  return live([this]() -> FwResult<double> { return static_cast<double>(gtk_widget_get_scale_factor(window_)); });
}

FwResult<std::string> WebWindow::title() {
  return live([this]() -> FwResult<std::string> {
    const char* text = gtk_window_get_title(GTK_WINDOW(window_));
    return std::string(text ? text : "");
  });
}

}  // namespace brivon::platform::framework::gtk
