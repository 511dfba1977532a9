// The application object and build_application_with. Start-up order: timer callbacks' faults
// let through (before any timer), DPI awareness (it must precede every window), then COM for the
// main thread (the web view needs a single-threaded apartment), then the single-instance check,
// so that a second launch creates nothing but hands its launch over and ends; then logging, then
// the application with its message window.
#include "platform/win32/framework/win32_app.hpp"

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/win32/framework/system.hpp"
#include "platform/win32/screen.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32 {
namespace {

// The set-up hook's failure ends the program as a failed start does.
constexpr int SETUP_FAILED_EXIT_CODE = 101;

constexpr wchar_t SESSION_WINDOW_CLASS[] = L"BrivonSessionWindow";

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

UINT track_popup_menu(HMENU menu, POINT anchor, HWND owner) {
  UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
  flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  auto chosen = TrackPopupMenuEx(menu, flags, anchor.x, anchor.y, owner, nullptr);
  return static_cast<UINT>(chosen);
}

// The effective DPI of the monitor nearest `rect` (GetDpiForMonitor, Windows 8.1); 0 without it.
UINT dpi_of_monitor_at(const RECT& rect) {
  using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto for_monitor = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<DpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 0;
  UINT y = 0;
  constexpr int MONITOR_EFFECTIVE_DPI = 0;
  if (!for_monitor) return 0;
  HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST);
  if (FAILED(for_monitor(monitor, MONITOR_EFFECTIVE_DPI, &x, &y))) return 0;
  return x;
}

FwResult<bool> token_elevated() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
    return std::unexpected(system_error_text("could not read whether this process runs elevated", GetLastError()));
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (read == FALSE) {
    return std::unexpected(system_error_text("could not read whether this process runs elevated", error));
  }
  return elevation.TokenIsElevated != 0;
}

}  // namespace

SystemCalls SystemCalls::system() {
  SystemCalls calls;
  calls.notify_icon = [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };
  calls.notify_icon_rect = [](const NOTIFYICONIDENTIFIER* icon, RECT* rect) {
    return Shell_NotifyIconGetRect(icon, rect);
  };
  calls.track_menu = track_popup_menu;
  calls.shell_execute = [](SHELLEXECUTEINFOW* info) { return ShellExecuteExW(info); };
  calls.monitor_dpi = dpi_of_monitor_at;
  calls.tick_count = [] { return GetTickCount64(); };
  calls.set_timer = [](HWND window, UINT_PTR id, UINT delay_ms) { return SetTimer(window, id, delay_ms, nullptr); };
  calls.elevated = token_elevated;
  calls.allow_message = [](HWND window, UINT message) {
    return ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
  };
  return calls;
}

Win32App::Win32App(Builder builder, ApplicationContext context, std::shared_ptr<WebViewFactory> pages,
                   SystemCalls calls, std::unique_ptr<MainThread> main, std::unique_ptr<SingleInstance> single_instance)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      pages_(std::move(pages)),
      calls_(std::move(calls)),
      main_(std::move(main)),
      single_instance_(std::move(single_instance)) {
  // Launches are taken from the moment the message window exists (the set-up hook may be
  // seconds away, behind the web view's start or a message box), and held until it has run.
  if (single_instance_ && builder_.single_instance) {
    main_->on_copy_data([this](const COPYDATASTRUCT& data) { return take_launch(data); });
    let_launches_through();
  }
  // The session's end is sent to top-level windows only, and the windows of the program come
  // later (or never, when the start fails): a hidden one of the host's own hears it from now on.
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW session_class{};
  session_class.cbSize = sizeof(session_class);
  session_class.lpfnWndProc = session_procedure;
  session_class.hInstance = instance;
  session_class.lpszClassName = SESSION_WINDOW_CLASS;
  if (RegisterClassExW(&session_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    session_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, SESSION_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, instance, this);
  }
  if (!session_window_) {
    note(LogLevel::Warn, system_error_text("could not create the window that hears the session's end", GetLastError()));
  }
  icons_ = std::make_unique<IconSet>(context_.default_window_icon);
  if (!icons_->error().empty()) note(LogLevel::Warn, icons_->error());
}

Win32App::~Win32App() {
  if (main_ && main_->here()) teardown();
  if (session_window_) {
    SetWindowLongPtrW(session_window_, GWLP_USERDATA, 0);
    DestroyWindow(session_window_);
  }
}

void Win32App::let_launches_through() {
  // UIPI drops a message from a lower integrity level: an elevated first instance would not hear
  // a launch from the normal level. Only then is this one message let through, and only to this
  // window; what it carries is checked like any other. A first instance that is not elevated
  // hears every launch it may take without it, and is not opened to processes below it.
  if (!calls_.elevated || !calls_.allow_message) return;
  auto elevated = calls_.elevated();
  if (!elevated) {
    note(LogLevel::Warn, elevated.error());
    return;
  }
  if (!*elevated) return;
  if (calls_.allow_message(main_->window(), WM_COPYDATA) == FALSE) {
    note(LogLevel::Warn, system_error_text("could not let launches from other integrity levels through",
                                           GetLastError()));
  }
}

LRESULT CALLBACK Win32App::session_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case WM_QUERYENDSESSION:
        // Nothing is ever left unsaved: the end itself waits for WM_ENDSESSION, which may still
        // say the end was cancelled.
        return TRUE;
      case WM_ENDSESSION:
        if (wparam != FALSE) self->end_with_session();
        return 0;
      case WM_TIMER:
        if (wparam == REFUSAL_TIMER) {
          self->write_refusal_count();
          return 0;
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Win32App::end_with_session() {
  // Already on the way out (the end of a quit, or this message to another window of ours): that
  // end goes on.
  if (finishing_ || session_ended_) return;
  session_ended_ = true;
  ending_ = true;
  if (builder_.on_session_end) {
    try {
      builder_.on_session_end(*this);
    } catch (...) {
      note(LogLevel::Error, "the session-end handler failed");
    }
  }
  if (owns_process_) end_run(0, SESSION_END_HOLDER_WAIT);
  exit(0);
}

void Win32App::end_run(int code, std::chrono::milliseconds holder_wait) {
  finishing_ = true;
  ending_ = true;
  // The icon leaves the notification area now, not when the shell next notices.
  teardown();
  state_.release(std::chrono::steady_clock::now() + holder_wait);
  platform::process::end(code);
}

void Win32App::set_window_icons(HWND window, UINT dpi) {
  if (icons_->empty()) return;
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons_->at(large_icon_size(dpi))));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons_->at(small_icon_size(dpi))));
}

int Win32App::run_loop() {
  main_->post([this] { run_setup(); });
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) {
      std::fprintf(stderr, "window framework: %s\n",
                   system_error_text("the message loop failed", GetLastError()).c_str());
      return SETUP_FAILED_EXIT_CODE;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The window lives on until the process ends; a launch that comes meanwhile waits for that.
  ending_ = true;
  return static_cast<int>(message.wParam);
}

void Win32App::teardown() {
  tray_icons_.clear();
  auto windows = std::move(windows_);
  windows_.clear();
  // Every window first, so that one going does not tell another it has the focus now.
  for (auto& [label, window] : windows) window->mute();
  for (auto& [label, window] : windows) window->destroy_quietly();
}

void Win32App::run_setup() {
  if (!builder_.setup) {
    set_up_ = true;
    return;
  }
  FwStatus result;
  try {
    result = builder_.setup(*this);
  } catch (const std::exception& error) {
    result = std::unexpected(std::string(error.what()));
  } catch (...) {
    result = std::unexpected(std::string("unknown failure"));
  }
  if (!result) {
    // Where the user sees it as well: a program without a console has no one reading its
    // standard error.
    const std::string text = join({context_.config.product_name, ": the set-up hook failed: ", result.error()});
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (builder_.logging && builder_.logging->write) builder_.logging->write(LogLevel::Error, text);
    // A launch while the user reads this is not taken by an instance that is about to end: it
    // waits and starts in its place.
    ending_ = true;
    if (builder_.tell_user) builder_.tell_user(text);
    exit(SETUP_FAILED_EXIT_CODE);
    return;
  }
  set_up_ = true;
  auto held = std::move(held_launches_);
  held_launches_.clear();
  for (auto& launch : held) deliver_launch(std::move(launch));
}

LRESULT Win32App::take_launch(const COPYDATASTRUCT& data) {
  if (ending_) return LAUNCH_ENDING;
  if (data.cbData != 0 && !data.lpData) return FALSE;
  auto launch = read_launch_message(data.dwData, std::span(static_cast<const std::uint8_t*>(data.lpData), data.cbData));
  if (!launch) {
    launch_refused(launch.error());
    return FALSE;
  }
  if (set_up_) {
    deliver_launch(std::move(*launch));
  } else {
    held_launches_.push_back(std::move(*launch));
  }
  return LAUNCH_TAKEN;
}

// Any local process may send the message window what it likes: the first refusal of the run is
// written in full, later ones are counted, and the count is written at most once a minute, so that
// a flood of them cannot push the real records out of the log file.
void Win32App::launch_refused(std::string_view reason) {
  if (!refusal_written_) {
    refusal_written_ = true;
    refusal_written_at_ = tick();
    note(LogLevel::Warn, join({"a second launch was refused: ", reason}));
    return;
  }
  ++refusals_uncounted_;
  const ULONGLONG now = tick();
  const ULONGLONG due = refusal_written_at_ + REFUSAL_COUNT_INTERVAL_MS;
  if (now >= due) {
    write_refusal_count();
    return;
  }
  if (refusal_timer_ || !session_window_) return;
  const auto delay_ms = static_cast<UINT>(due - now);
  const UINT_PTR set = calls_.set_timer ? calls_.set_timer(session_window_, REFUSAL_TIMER, delay_ms)
                                        : SetTimer(session_window_, REFUSAL_TIMER, delay_ms, nullptr);
  refusal_timer_ = set != 0;
}

void Win32App::write_refusal_count() {
  if (refusal_timer_) KillTimer(session_window_, REFUSAL_TIMER);
  refusal_timer_ = false;
  if (refusals_uncounted_ == 0) return;
  const std::string count = std::to_string(refusals_uncounted_);
  note(LogLevel::Warn, refusals_uncounted_ == 1 ? join({count, " more second launch was refused"})
                                                : join({count, " more second launches were refused"}));
  refusals_uncounted_ = 0;
  refusal_written_at_ = tick();
}

ULONGLONG Win32App::tick() const { return calls_.tick_count ? calls_.tick_count() : GetTickCount64(); }

void Win32App::deliver_launch(Launch launch) {
  // Answered before the handler runs: the sender is waiting inside SendMessage.
  main_->post([weak = weak_from_this(), launch = std::move(launch)]() mutable {
    auto app = weak.lock();
    if (!app || !app->builder_.single_instance) return;
    try {
      app->builder_.single_instance(*app, std::move(launch.args), std::move(launch.cwd));
    } catch (...) {
      app->note(LogLevel::Error, "the second-launch handler failed");
    }
  });
}

void Win32App::note(LogLevel level, std::string_view text) const {
  if (builder_.logging && builder_.logging->write) {
    builder_.logging->write(level, text);
    return;
  }
  std::fprintf(stderr, "window framework: %.*s\n", static_cast<int>(text.size()), text.data());
}

FwResult<std::filesystem::path> Win32App::app_data_dir() const {
  auto base = known_folders::roaming_app_data();
  if (!base) return std::unexpected(base.error());
  return *base / utf8_path(context_.config.identifier);
}

std::shared_ptr<Window> Win32App::get_window(std::string_view label) {
  return main_->run([this, label]() -> std::shared_ptr<Window> {
    auto found = windows_.find(label);
    if (found == windows_.end()) return nullptr;
    return found->second;
  });
}

FwResult<std::shared_ptr<Window>> Win32App::build_window(const WindowSettings& settings) {
  return main_->run([this, &settings]() -> FwResult<std::shared_ptr<Window>> {
    if (windows_.contains(settings.label)) {
      return std::unexpected(join({"a window with the label ", settings.label, " already exists"}));
    }
    auto window = Win32Window::create(*this, settings);
    if (!window) return std::unexpected(window.error());
    windows_.emplace(settings.label, *window);
    return std::shared_ptr<Window>(*window);
  });
}

FwStatus Win32App::emit(std::string_view event, std::string payload_json) {
  if (event.empty()) return std::unexpected("an event needs a name");
  auto literal = bridge::script_literal(payload_json);
  if (!literal) {
    return std::unexpected(join({"event ", event, " has a payload that is not JSON: ", literal.error()}));
  }
  auto deliver = [weak = weak_from_this(), name = std::string(event), payload = std::move(*literal)] {
    auto app = weak.lock();
    if (!app) return;
    std::vector<std::shared_ptr<bridge::Page>> pages;
    for (const auto& [label, window] : app->windows_) pages.push_back(window);
    (void)bridge::deliver_event(pages, name, payload);
  };
  if (main_->here()) {
    deliver();
  } else {
    main_->post(std::move(deliver));
  }
  return {};
}

void Win32App::exit(int code) {
  ending_ = true;
  if (main_->here()) {
    PostQuitMessage(code);
  } else {
    main_->post([code] { PostQuitMessage(code); });
  }
}

FwResult<MenuItem> Win32App::menu_item(std::string id, std::string text, bool enabled,
                                       std::optional<std::string> accelerator) {
  if (id.empty()) return std::unexpected("a menu item needs an id");
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

FwResult<Menu> Win32App::menu(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

FwStatus Win32App::build_tray_icon(TrayIconSettings settings) {
  return main_->run([this, &settings]() -> FwStatus {
    auto icon = TrayIcon::create(*this, std::move(settings));
    if (!icon) return std::unexpected(icon.error());
    tray_icons_.push_back(std::move(*icon));
    return {};
  });
}

std::optional<PhysicalPosition> Win32App::cursor_position() { return platform::win32::cursor_position(); }

std::optional<ScreenRect> Win32App::work_area_near(PhysicalPosition point) {
  return platform::win32::work_area_near(point);
}

void Win32App::call_command(CommandCall call) {
  if (!builder_.command_handler) {
    reject_unknown_command(call);
    return;
  }
  builder_.command_handler(std::move(call));
}

std::string Win32App::framework_version() const { return pages_->engine_version(); }

void Win32App::write_log(LogLevel level, std::string_view text) {
  if (builder_.logging && builder_.logging->write) {
    builder_.logging->write(level, text);
  } else {
    Host::write_log(level, text);
  }
}

FwResult<AutostartEntry> Win32App::autostart_entry() const {
  if (!builder_.autostart) return std::unexpected("start with Windows is not set up");
  AutostartEntry entry;
  entry.key = autostart_key_;
  entry.approval_key = autostart_approval_key_;
  entry.name = platform::win32::to_wide(builder_.autostart->app_name.value_or(context_.config.product_name));
  if (entry.name.empty()) return std::unexpected("start with Windows needs the application's name");
  auto executable = own_executable();
  if (!executable) return std::unexpected(executable.error());
  entry.executable = std::move(*executable);
  for (const auto& arg : builder_.autostart->args) entry.args.push_back(platform::win32::to_wide(arg));
  return entry;
}

FwStatus Win32App::autostart_enable() {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return enable_autostart(*entry);
}

FwStatus Win32App::autostart_disable() {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return disable_autostart(*entry);
}

FwResult<bool> Win32App::autostart_is_enabled() {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return autostart_enabled(*entry);
}

void Win32App::open_url(const std::string& url, const std::optional<std::string>& with, OpenDone done) {
  std::weak_ptr<Win32App> weak = weak_from_this();
  main_->post([weak, url, with, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    FwStatus opened = self->open_now(url, with);
    if (done) done(std::move(opened));
  });
}

FwStatus Win32App::open_now(const std::string& url, const std::optional<std::string>& with) {
  // The URL goes to the shell as a file to open (or as the one argument of the named program),
  // never through a command interpreter.
  const std::wstring target = platform::win32::to_wide(url);
  const std::wstring program = with ? platform::win32::to_wide(*with) : std::wstring();
  const std::wstring parameters = with ? quote_argument(target) : std::wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = with ? program.c_str() : target.c_str();
  info.lpParameters = with ? parameters.c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (calls_.shell_execute(&info) == FALSE) {
    const DWORD error = GetLastError();
    return std::unexpected(with ? system_error_text(join({"could not open ", url, " with ", *with}), error)
                                : system_error_text(join({"could not open ", url}), error));
  }
  return {};
}

void Win32App::open_link(const std::string& url) {
  if (!builder_.opener || !builder_.opener->open_links_on_click || !context_.permissions) return;
  auto allowed = context_.permissions->check_open_url(url, std::nullopt);
  if (!allowed) {
    std::fprintf(stderr, "window framework: %s\n", allowed.error().c_str());
    return;
  }
  auto opened = open_now(url, std::nullopt);
  if (!opened) std::fprintf(stderr, "window framework: %s\n", opened.error().c_str());
}

void Win32App::window_event(Window& window, WindowEvent& event) {
  if (!builder_.on_window_event) return;
  try {
    builder_.on_window_event(window, event);
  } catch (...) {
    std::fprintf(stderr, "window framework: the window-event handler failed\n");
  }
}

void Win32App::window_destroyed(const std::string& label) { windows_.erase(label); }

bool Win32App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  return state_.manage(type, std::move(value));
}

std::shared_ptr<void> Win32App::state_erased(std::type_index type) const { return state_.get(type); }

FwResult<std::shared_ptr<Win32App>> make_host(Builder builder, ApplicationContext context,
                                              std::shared_ptr<WebViewFactory> pages, SystemCalls calls,
                                              std::unique_ptr<SingleInstance> single_instance) {
  if (context.config.identifier.empty()) return std::unexpected("the application has no identifier");
  if (!pages) return std::unexpected("the application has no web view factory");
  auto main = MainThread::create(single_instance ? single_instance->window_name() : std::wstring());
  if (!main) return std::unexpected(main.error());
  return std::make_shared<Win32App>(std::move(builder), std::move(context), std::move(pages), std::move(calls),
                                    std::move(*main), std::move(single_instance));
}

namespace {

class Win32Runtime final : public Runtime {
 public:
  explicit Win32Runtime(std::shared_ptr<Win32App> app) : app_(std::move(app)) {}
  // The framework is done: the process ends without ExitProcess (the report worker, WinHTTP's
  // own threads and the update check may be anywhere now, holding what DLL detach code waits
  // for), nor std::exit (static destructors would run while those threads still use what they
  // destroy).
  [[noreturn]] void run() override { app_->end_run(app_->run_loop()); }
  [[nodiscard]] Win32App& app() const { return *app_; }

 private:
  std::shared_ptr<Win32App> app_;
};

}  // namespace

void give_up_start(std::unique_ptr<Runtime> runtime) {
  auto* own = dynamic_cast<Win32Runtime*>(runtime.get());
  if (!own) return;
  own->app().refuse_launches();
  // Kept, with its mutex and message window, until the process ends: nothing of it is destroyed
  // on the way out.
  (void)runtime.release();
}

FwResult<std::unique_ptr<Runtime>> build_application_with(Builder builder, ApplicationContext context,
                                                          std::shared_ptr<WebViewFactory> pages) {
  if (context.config.identifier.empty()) return std::unexpected("the application has no identifier");
  stop_timer_exception_suppression();
  enable_per_monitor_dpi();
  // S_FALSE (already initialised) is fine; a thread already in the multi-threaded apartment is
  // not, but that is the web view's to report when it cannot start.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  std::unique_ptr<SingleInstance> single_instance;
  if (builder.single_instance) {
    auto acquired = SingleInstance::acquire(context.config.identifier, own_launch());
    if (!acquired) return std::unexpected(acquired.error());
    if (!*acquired) {
      std::fflush(stdout);
      std::exit(0);
    }
    single_instance = std::move(*acquired);
  }

  if (builder.logging && builder.logging->install) {
    auto log_dir = known_folders::app_log_dir(context.config.identifier);
    if (!log_dir) return std::unexpected(log_dir.error());
    builder.logging->install(builder.logging->level, *log_dir);
  }
  auto app = make_host(std::move(builder), std::move(context), std::move(pages), SystemCalls::system(),
                       std::move(single_instance));
  if (!app) return std::unexpected(app.error());
  (*app)->own_process();
  return std::unique_ptr<Runtime>(new Win32Runtime(std::move(*app)));
}

}  // namespace brivon::platform::framework::win32
