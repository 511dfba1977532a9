// The application object and build_application. The single-instance check comes before GTK is
// initialised, so that a second launch needs no display: it only hands its arguments over and
// ends. Pages are served by a custom URI scheme straight from the asset provider; nothing is
// read from disk, and a path the provider does not know gets a 404.
#include "platform/linux/framework/gtk_app.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace brivon::platform::framework::gtk {
namespace {

std::thread::id main_thread_id;

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
  try {
    (*static_cast<Work*>(data))();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window framework: main-thread work failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "window framework: main-thread work failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// "Ctrl+Shift+Q" style accelerators, as menus of every platform take them.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& modifiers) {
  key = 0;
  int mods = 0;
  while (!text.empty()) {
    auto plus = text.find('+', 1);
    std::string_view part = text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view{} : text.substr(plus + 1);
    std::string lower;
    for (char c : part) lower += static_cast<char>(g_ascii_tolower(c));
    if (text.empty() || plus == std::string_view::npos) {
      std::string name(part.size() == 1 ? lower : std::string(part));
      key = gdk_keyval_from_name(name.c_str());
      return key != GDK_KEY_VoidSymbol && key != 0;
    }
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol") {
      mods |= GDK_CONTROL_MASK;
    } else if (lower == "shift") {
      mods |= GDK_SHIFT_MASK;
    } else if (lower == "alt" || lower == "option") {
      mods |= GDK_MOD1_MASK;
    } else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta") {
      mods |= GDK_SUPER_MASK;
    } else {
      return false;
    }
    modifiers = static_cast<GdkModifierType>(mods);
  }
  return false;
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), free_work);
}

FwResult<GdkPixbuf*> pixbuf_from_image(const Image& image) {
  std::size_t needed = static_cast<std::size_t>(image.width) * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != needed) {
    return std::unexpected(fmt::format("an image of {} x {} pixels needs {} bytes, it has {}", image.width,
                                       image.height, needed, image.rgba.size()));
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

LinuxApp::LinuxApp(Builder builder, ApplicationContext context, std::unique_ptr<SingleInstance> single_instance)
    : builder_(std::move(builder)), context_(std::move(context)), single_instance_(std::move(single_instance)) {}

LinuxApp::~LinuxApp() {
  tray_icons_.clear();
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
  if (ephemeral_context_) g_object_unref(ephemeral_context_);
}

void LinuxApp::run() {
  if (single_instance_) {
    std::weak_ptr<LinuxApp> weak = weak_from_this();
    single_instance_->start([weak](Launch launch) {
      post_to_main([weak, launch = std::move(launch)]() mutable {
        if (auto app = weak.lock()) app->second_launch(std::move(launch));
      });
    });
  }
  // The session's end (a session manager sends SIGTERM) and a terminal's ends go through the main
  // loop: glib's own handler only wakes it, and the end runs here like any other work.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<LinuxApp*>(self)->end_with_session();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<LinuxApp*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  single_instance_.reset();
  teardown();
  // Then the managed state goes, so that what it owes is settled (the crash-report client sends
  // its session's end and what it has queued) while the process still runs.
  state_.release(std::chrono::steady_clock::now() + ManagedState::HOLDER_WAIT);
  // The framework is done. No static destructors: std::exit would run them while a detached
  // worker may still be logging.
  platform::process::end(exit_code_);
}

void LinuxApp::end_with_session() {
  // A second signal while the first one's end is under way changes nothing.
  if (session_ended_) return;
  session_ended_ = true;
  if (builder_.on_session_end) {
    try {
      builder_.on_session_end(*this);
    } catch (...) {
      std::fprintf(stderr, "window framework: the session-end handler failed\n");
    }
  }
  exit(0);
}

void LinuxApp::teardown() {
  tray_icons_.clear();
  // A window destroyed by the application itself tells the window-event handler nothing.
  auto windows = std::move(windows_);
  windows_.clear();
  windows.clear();
  // The tray host and the window manager see the icon and the windows go now, not when the
  // connection closes with the process.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void LinuxApp::run_setup() {
  if (!builder_.setup) return;
  FwStatus result;
  try {
    result = builder_.setup(*this);
  } catch (const std::exception& error) {
    result = std::unexpected(std::string(error.what()));
  } catch (...) {
    result = std::unexpected(std::string("unknown failure"));
  }
  if (!result) {
    // In the log file as well: a program started from the desktop has no one reading its
    // standard error.
    const std::string text =
        fmt::format("{}: the set-up hook failed: {}", context_.config.product_name, result.error());
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (builder_.logging && builder_.logging->write) builder_.logging->write(LogLevel::Error, text);
    if (builder_.tell_user) builder_.tell_user(text);
    exit(101);
  }
}

void LinuxApp::second_launch(Launch launch) {
  if (!builder_.single_instance) return;
  try {
    builder_.single_instance(*this, std::move(launch.args), std::move(launch.cwd));
  } catch (...) {
    std::fprintf(stderr, "window framework: the second-launch handler failed\n");
  }
}

FwResult<std::filesystem::path> LinuxApp::app_data_dir() const {
  auto base = known_folders::roaming_app_data();
  if (!base) return std::unexpected(base.error());
  return *base / context_.config.identifier;
}

std::shared_ptr<Window> LinuxApp::get_window(std::string_view label) {
  return on_main([this, label]() -> std::shared_ptr<Window> {
    auto found = windows_.find(label);
    if (found == windows_.end()) return nullptr;
    return found->second;
  });
}

FwResult<std::shared_ptr<Window>> LinuxApp::build_window(const WindowSettings& settings) {
  return on_main([this, &settings]() -> FwResult<std::shared_ptr<Window>> {
    if (windows_.contains(settings.label)) {
      return std::unexpected(fmt::format("a window with the label {} already exists", settings.label));
    }
    auto window = WebWindow::create(*this, settings);
    if (!window) return std::unexpected(window.error());
    windows_.emplace(settings.label, *window);
    return std::shared_ptr<Window>(*window);
  });
}

FwStatus LinuxApp::emit(std::string_view event, std::string payload_json) {
  if (event.empty()) return std::unexpected("an event needs a name");
  auto literal = bridge::script_literal(payload_json);
  if (!literal)
    return std::unexpected(fmt::format("event {} has a payload that is not JSON: {}", event, literal.error()));
  auto deliver = [weak = weak_from_this(), name = std::string(event), payload = std::move(*literal)] {
    auto app = weak.lock();
    if (!app) return;
    std::vector<std::shared_ptr<bridge::Page>> pages;
    for (const auto& [label, window] : app->windows_) pages.push_back(window);
    (void)bridge::deliver_event(pages, name, payload);
  };
  if (on_main_thread()) {
    deliver();
  } else {
    post_to_main(std::move(deliver));
  }
  return {};
}

void LinuxApp::exit(int code) {
  exit_code_ = code;
  post_to_main([] { gtk_main_quit(); });
}

FwResult<MenuItem> LinuxApp::menu_item(std::string id, std::string text, bool enabled,
                                       std::optional<std::string> accelerator) {
  if (id.empty()) return std::unexpected("a menu item needs an id");
  if (accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    if (!parse_accelerator(*accelerator, key, modifiers)) {
      return std::unexpected(fmt::format("invalid accelerator {}", *accelerator));
    }
  }
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

FwResult<Menu> LinuxApp::menu(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

FwStatus LinuxApp::build_tray_icon(TrayIconSettings settings) {
  return on_main([this, &settings]() -> FwStatus {
    auto icon = TrayIcon::create(*this, std::move(settings));
    if (!icon) return std::unexpected(icon.error());
    tray_icons_.push_back(std::move(*icon));
    return {};
  });
}

std::optional<PhysicalPosition> LinuxApp::cursor_position() {
  return on_main([]() -> std::optional<PhysicalPosition> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition{x * scale, y * scale};
  });
}

std::optional<ScreenRect> LinuxApp::work_area_near(PhysicalPosition point) {
  return on_main([point]() -> std::optional<ScreenRect> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
    // X11 has one scale for the whole screen; take it from the first monitor.
    int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0));
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, point.x / scale, point.y / scale);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return ScreenRect{area.x * scale, area.y * scale, (area.x + area.width) * scale, (area.y + area.height) * scale};
  });
}

void LinuxApp::call_command(CommandCall call) {
  if (!builder_.command_handler) {
    reject_unknown_command(call);
    return;
  }
  builder_.command_handler(std::move(call));
}

void LinuxApp::write_log(LogLevel level, std::string_view text) {
  if (builder_.logging && builder_.logging->write) {
    builder_.logging->write(level, text);
  } else {
    Host::write_log(level, text);
  }
}

std::string LinuxApp::framework_version() const {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

FwResult<AutostartEntry> LinuxApp::autostart_entry() const {
  if (!builder_.autostart) return std::unexpected("start at login is not set up");
  AutostartEntry entry;
  entry.file = std::filesystem::path(g_get_user_config_dir()) / "autostart" / (context_.config.identifier + ".desktop");
  entry.name = builder_.autostart->app_name.value_or(context_.config.product_name);
  entry.executable = own_executable();
  if (entry.executable.empty()) return std::unexpected("could not find the program's own executable");
  entry.args = builder_.autostart->args;
  return entry;
}

FwStatus LinuxApp::autostart_enable() {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return enable_autostart(*entry);
}

FwStatus LinuxApp::autostart_disable() {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return disable_autostart(*entry);
}

FwResult<bool> LinuxApp::autostart_is_enabled() {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return autostart_enabled(*entry);
}

void LinuxApp::open_url(const std::string& url, const std::optional<std::string>& with, OpenDone done) {
  std::weak_ptr<LinuxApp> weak = weak_from_this();
  post_to_main([weak, url, with, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    FwStatus opened = self->open_now(url, with);
    if (done) done(std::move(opened));
  });
}

FwStatus LinuxApp::open_now(const std::string& url, const std::optional<std::string>& with) {
  GError* error = nullptr;
  if (with) {
    // The named program gets the URL as its one argument; no shell is involved.
    std::vector<char*> argv{const_cast<char*>(with->c_str()), const_cast<char*>(url.c_str()), nullptr};
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                       nullptr, &error)) {
      std::string text = fmt::format("could not open {} with {}: {}", url, *with, error->message);
      g_error_free(error);
      return std::unexpected(text);
    }
    return {};
  }
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = fmt::format("could not open {}: {}", url, error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

void LinuxApp::open_link(const std::string& url) {
  if (!builder_.opener || !builder_.opener->open_links_on_click || !context_.permissions) return;
  auto allowed = context_.permissions->check_open_url(url, std::nullopt);
  if (!allowed) {
    std::fprintf(stderr, "window framework: %s\n", allowed.error().c_str());
    return;
  }
  auto opened = open_now(url, std::nullopt);
  if (!opened) std::fprintf(stderr, "window framework: %s\n", opened.error().c_str());
}

WebKitWebContext* LinuxApp::web_context(bool ephemeral) {
  WebKitWebContext*& slot = ephemeral ? ephemeral_context_ : web_context_;
  if (slot) return slot;
  slot = ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  std::string scheme(bridge::URI_SCHEME);
  webkit_web_context_register_uri_scheme(slot, scheme.c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(slot);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return slot;
}

WebKitWebView* LinuxApp::web_process_peer(bool ephemeral) const {
  for (const auto& [label, window] : windows_) {
    if (WebKitWebView* view = window->view_in(ephemeral)) return view;
  }
  return nullptr;
}

void LinuxApp::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<LinuxApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view text(uri ? uri : "");
  bool ours =
      text.starts_with(bridge::ORIGIN) && text.size() > bridge::ORIGIN.size() && text[bridge::ORIGIN.size()] == '/';
  std::optional<Asset> asset;
  if (ours && path && app->context_.assets) asset = app->context_.assets->get(path);

  WebKitURISchemeResponse* response = nullptr;
  if (!asset) {
    GInputStream* empty = g_memory_input_stream_new();
    response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  } else {
    std::string type = asset->content_type.empty() ? bridge::content_type_for(path) : asset->content_type;
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
        bytes);
    auto length = static_cast<gint64>(g_bytes_get_size(data));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void LinuxApp::window_event(Window& window, WindowEvent& event) {
  if (!builder_.on_window_event) return;
  try {
    builder_.on_window_event(window, event);
  } catch (...) {
    std::fprintf(stderr, "window framework: the window-event handler failed\n");
  }
}

void LinuxApp::window_destroyed(const std::string& label) { windows_.erase(label); }

bool LinuxApp::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  return state_.manage(type, std::move(value));
}

std::shared_ptr<void> LinuxApp::state_erased(std::type_index type) const { return state_.get(type); }

namespace {

class LinuxRuntime final : public Runtime {
 public:
  explicit LinuxRuntime(std::shared_ptr<LinuxApp> app) : app_(std::move(app)) {}
  [[noreturn]] void run() override { app_->run(); }

 private:
  std::shared_ptr<LinuxApp> app_;
};

}  // namespace

}  // namespace brivon::platform::framework::gtk

namespace brivon::platform::framework {

FwResult<std::unique_ptr<Runtime>> build_application(Builder builder, ApplicationContext context) {
  gtk::main_thread_id = std::this_thread::get_id();
  if (context.config.identifier.empty()) return std::unexpected("the application has no identifier");
  std::unique_ptr<gtk::SingleInstance> single_instance;
  if (builder.single_instance) {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    gtk::Launch launch{gtk::own_arguments(), error ? std::string() : cwd.string()};
    auto acquired = gtk::SingleInstance::acquire(g_get_user_runtime_dir(), context.config.identifier, launch);
    if (!acquired) return std::unexpected(acquired.error());
    if (!*acquired) {
      std::fflush(stdout);
      std::exit(0);
    }
    single_instance = std::move(*acquired);
  }

  // The program's name names its web data folders and its windows' class.
  g_set_prgname(context.config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("could not open the display");

  if (builder.logging && builder.logging->install) {
    auto log_dir = known_folders::app_log_dir(context.config.identifier);
    if (!log_dir) return std::unexpected(log_dir.error());
    builder.logging->install(builder.logging->level, *log_dir);
  }
  auto app = std::make_shared<gtk::LinuxApp>(std::move(builder), std::move(context), std::move(single_instance));
  return std::unique_ptr<Runtime>(new gtk::LinuxRuntime(std::move(app)));
}

}  // namespace brivon::platform::framework
