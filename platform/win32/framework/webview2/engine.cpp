#include "platform/win32/framework/webview2/engine.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/common/framework/bridge.hpp"
#include "platform/win32/framework/win32_app.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32::webview2 {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

// Developer tools follow the framework's rule: in debug builds only.
#ifdef NDEBUG
constexpr BOOL DEVELOPER_TOOLS = FALSE;
#else
constexpr BOOL DEVELOPER_TOOLS = TRUE;
#endif

BOOL win_bool(bool value) { return value ? TRUE : FALSE; }

std::wstring page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return to_wide(fmt::format("{}/{}", ORIGIN, page));
}

}  // namespace

// One window's page. The controller is made asynchronously and may be replaced after a process
// failure; until it exists, the window's calls are kept and applied when it comes.
class Page final : public std::enable_shared_from_this<Page> {
 public:
  Page(std::shared_ptr<Engine> engine, HWND parent, WebViewOptions options, WebViewClient& client)
      : engine_(std::move(engine)), parent_(parent), options_(std::move(options)), client_(client) {}

  void start() {
    unsigned attempt = ++attempt_;
    std::weak_ptr<Page> weak = weak_from_this();
    engine_->with_environment([weak, attempt](const ComPtr<ICoreWebView2Environment>& environment) {
      if (auto self = weak.lock()) self->create_controller(environment, attempt);
    });
  }

  void close() {
    closed_ = true;
    drop_controller();
  }

  // The web view goes now, whatever environment it is in, and the window's page is made again in
  // the next environment (one being made answers a creation that no longer counts).
  void start_again() {
    if (closed_) return;
    drop_controller();
    start();
  }

  void set_bounds(const RECT& bounds) {
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds);
  }
  void set_visible(bool visible) {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(win_bool(visible));
  }
  // The window's colour for the page's background (its surface colour in the app theme), shown
  // until and wherever the page paints; kept for a controller still being made.
  void set_background(COLORREF colour) {
    background_ = Color{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    if (controller_) apply_background();
  }
  void focus() {
    if (controller_) {
      controller_->MoveFocus(MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else {
      focus_pending_ = true;
    }
  }
  void parent_moved() {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  // A script for a document that does not exist yet has no one to reach: the bridge only
  // answers pages that called it and only sends events to pages that listen.
  void run_script(const std::string& script) {
    if (view_) view_->ExecuteScript(to_wide(script).c_str(), nullptr);
  }
  [[nodiscard]] bool local_origin() const {
    if (!view_) return false;
    LPWSTR raw = nullptr;
    if (FAILED(view_->get_Source(&raw))) return false;
    return is_local_uri(take_string(raw));
  }

 private:
  void apply_background() {
    if (!background_) return;
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>()) {
      controller2->put_DefaultBackgroundColor(*background_);
    }
  }

  template <class Interface, class Method>
  ComPtr<Interface> handler(Method method) {
    std::weak_ptr<Page> weak = weak_from_this();
    unsigned attempt = attempt_;
    return make_handler<Interface>([weak, attempt, method](ICoreWebView2*, auto* args) -> HRESULT {
      auto self = weak.lock();
      if (!self || self->closed_ || self->attempt_ != attempt || !args) return S_OK;
      return ((*self).*method)(args);
    });
  }

  void create_controller(ComPtr<ICoreWebView2Environment> environment, unsigned attempt) {
    if (closed_ || attempt != attempt_) return;
    std::weak_ptr<Page> weak = weak_from_this();
    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak, attempt, environment](HRESULT hr, ICoreWebView2Controller* made) -> HRESULT {
          ComPtr<ICoreWebView2Controller> controller(made);
          auto self = weak.lock();
          if (!self || self->closed_ || self->attempt_ != attempt) {
            // The window went (or a newer view replaced this one) while it was being made.
            if (controller) controller->Close();
            return S_OK;
          }
          if (FAILED(hr) || !controller) {
            self->creation_failed(environment, FAILED(hr) ? hr : E_POINTER);
            return S_OK;
          }
          self->configure(environment, std::move(controller));
          return S_OK;
        });
    HRESULT hr = environment->CreateCoreWebView2Controller(parent_, done.get());
    if (FAILED(hr)) creation_failed(environment, hr);
  }

  // What the runtime documents for a failed creation: start again from a new environment (the
  // version behind the old one may have been removed by an update), except for
  // ERROR_INVALID_STATE, which means that another process uses the same data folder with other
  // options, and E_ABORT, which means that the window went while its view was being made.
  void creation_failed(ComPtr<ICoreWebView2Environment> environment, HRESULT hr) {
    if (closed_) return;
    if (hr == E_ABORT && !IsWindow(parent_)) return;
    if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && engine_->in_use(environment.get())) {
      engine_->data_folder_taken(options_.label, hr);
      return;
    }
    engine_->creation_failed(environment.get(), options_.label, hr);
    start();
  }

  void configure(ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller) {
    ComPtr<ICoreWebView2> view;
    if (HRESULT got = controller->get_CoreWebView2(view.put()); FAILED(got) || !view) {
      // A controller without its web view is no view at all: made again like a failed creation.
      controller->Close();
      creation_failed(std::move(environment), FAILED(got) ? got : E_POINTER);
      return;
    }
    environment_ = std::move(environment);
    controller_ = std::move(controller);
    view_ = std::move(view);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
      settings->put_IsScriptEnabled(win_bool(options_.javascript));
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreDevToolsEnabled(DEVELOPER_TOOLS);
      settings->put_IsZoomControlEnabled(win_bool(options_.zoom_hotkeys));
      // Older runtimes lack the later settings; what they lack they do not offer either.
      if (auto settings3 = settings.query<ICoreWebView2Settings3>()) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
      if (auto settings4 = settings.query<ICoreWebView2Settings4>()) {
        settings4->put_IsGeneralAutofillEnabled(win_bool(options_.autofill));
      }
    }
    apply_background();
    // Files dropped on the window are the framework's: the page neither takes them nor navigates
    // to them. Runtimes without the setting have no way to say so.
    if (options_.drag_drop) {
      if (auto controller4 = controller_.query<ICoreWebView2Controller4>()) controller4->put_AllowExternalDrop(FALSE);
    }
    RECT bounds{};
    if (bounds_) {
      bounds = *bounds_;
    } else {
      GetClientRect(parent_, &bounds);
    }
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(win_bool(visible_));

    EventToken token{};
    view_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(&Page::navigation_starting).get(), &token);
    view_->add_ContentLoading(handler<ICoreWebView2ContentLoadingEventHandler>(&Page::content_loading).get(), &token);
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(&Page::resource_requested).get(), &token);
    view_->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(&Page::message_received).get(),
                                  &token);
    view_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(&Page::new_window).get(),
                                  &token);
    view_->add_PermissionRequested(
        handler<ICoreWebView2PermissionRequestedEventHandler>(&Page::permission_requested).get(), &token);
    view_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(&Page::process_failed).get(), &token);
    std::wstring filter = to_wide(fmt::format("{}/*", ORIGIN));
    view_->AddWebResourceRequestedFilter(filter.c_str(), WEB_RESOURCE_CONTEXT_ALL);

    // The page is loaded only once the transport is in place for its first document.
    std::weak_ptr<Page> weak = weak_from_this();
    unsigned attempt = attempt_;
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [weak, attempt](HRESULT hr, LPCWSTR) -> HRESULT {
          auto self = weak.lock();
          if (!self || self->closed_ || self->attempt_ != attempt || !self->view_) return S_OK;
          if (FAILED(hr)) {
            self->engine_->log(LogLevel::Error, fmt::format("the page bridge of window {} could not be installed ({})",
                                                            self->options_.label, hresult_text(hr)));
          }
          self->view_->Navigate(page_url(self->options_.page).c_str());
          return S_OK;
        });
    HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(to_wide(options_.transport_script).c_str(), added.get());
    if (FAILED(hr)) {
      engine_->log(LogLevel::Error, fmt::format("the page bridge of window {} could not be installed ({})",
                                                options_.label, hresult_text(hr)));
      view_->Navigate(page_url(options_.page).c_str());
    }
    if (focus_pending_) {
      focus_pending_ = false;
      controller_->MoveFocus(MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  void drop_controller() {
    if (controller_) controller_->Close();
    controller_.reset();
    view_.reset();
    environment_.reset();
    unresponsive_since_.reset();
  }

  // Runs `work` on the page soon, after the handler that asked for it has returned, unless the
  // window has gone by then.
  void later(std::function<void(Page&)> work) {
    std::weak_ptr<Page> weak = weak_from_this();
    engine_->scheduler().post([weak, work = std::move(work)] {
      auto self = weak.lock();
      if (self && !self->closed_) work(*self);
    });
  }

  // The link opener may show a dialog or wait for the shell: never inside the runtime's handler.
  void open_later(std::string url) {
    later([url = std::move(url)](Page& page) { page.client_.open_link(url); });
  }

  // Only the application's own pages are shown; anything else is the link opener's to open.
  HRESULT navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Uri(&raw))) return S_OK;
    std::wstring uri = take_string(raw);
    if (is_local_uri(uri)) return S_OK;
    args->put_Cancel(TRUE);
    open_later(to_utf8(uri));
    return S_OK;
  }

  // A new document has committed: the listeners of the old one are gone. A navigation that
  // started but never replaced the document (a cancelled one, a failed one) leaves them be.
  HRESULT content_loading(ICoreWebView2ContentLoadingEventArgs*) {
    client_.document_started();
    return S_OK;
  }

  // Every request under the pages' origin is answered here, a failure with 500: a request left
  // unanswered would go on to the loopback network, where anything listening would be served
  // as the origin that the bridge takes commands from.
  HRESULT resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    std::optional<std::string> key;
    std::string failure;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    try {
      ComPtr<ICoreWebView2WebResourceRequest> request;
      LPWSTR raw = nullptr;
      if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(&raw)) && raw) {
        std::wstring uri = take_string(raw);
        key = asset_key(uri);
        // The filter sends only the origin's requests; anything else is not ours to answer.
        if (!key) return S_OK;
        response = asset_response(*key, failure);
      } else {
        failure = "its address could not be read";
      }
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "an unknown error";
    }
    if (!response) {
      engine_->log(LogLevel::Error, fmt::format("window {} could not serve {} ({}); it is answered with 500",
                                                options_.label, key ? *key : std::string("a request"), failure));
      response = status_response(500, L"Internal Server Error");
    }
    if (!response) {
      engine_->log(LogLevel::Error, fmt::format("window {} could not answer a request at all", options_.label));
      return S_OK;
    }
    args->put_Response(response.get());
    return S_OK;
  }

  // The asset's response, or 404 for a key the assets lack; empty with `failure` said when the
  // response cannot be made.
  ComPtr<ICoreWebView2WebResourceResponse> asset_response(const std::string& key, std::string& failure) {
    std::optional<Asset> asset;
    if (const AssetProvider* assets = engine_->assets()) asset = assets->get(key);
    // Never passed on: the request would go to the loopback, where anything might answer.
    if (!asset) return status_response(404, L"Not Found");
    ComPtr<IStream> stream = engine_->make_stream(asset->bytes);
    if (!stream) {
      failure = "no stream for its content";
      return nullptr;
    }
    std::string type = asset->content_type.empty() ? bridge::content_type_for(key) : asset->content_type;
    std::wstring headers = to_wide(fmt::format("Content-Type: {}", type));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment_ ? environment_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                                                        response.put())
                              : E_UNEXPECTED;
    if (FAILED(hr) || !response) {
      failure = fmt::format("no response ({})", hresult_text(FAILED(hr) ? hr : E_POINTER));
      return nullptr;
    }
    return response;
  }

  ComPtr<ICoreWebView2WebResourceResponse> status_response(int status, const wchar_t* reason) {
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!environment_) return response;
    if (FAILED(environment_->CreateWebResourceResponse(nullptr, status, reason, L"Content-Type: text/plain",
                                                       response.put()))) {
      response.reset();
    }
    return response;
  }

  HRESULT message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Source(&raw))) return S_OK;
    std::wstring source = take_string(raw);
    if (!is_local_uri(source)) {
      engine_->log(LogLevel::Warn,
                   fmt::format("window {} refused a page message from {}", options_.label, to_utf8(source)));
      return S_OK;
    }
    // The transport posts texts; anything else did not come from it.
    raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
    client_.web_message(to_utf8(source), to_utf8(take_string(raw)));
    return S_OK;
  }

  HRESULT new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Uri(&raw))) return S_OK;
    open_later(to_utf8(take_string(raw)));
    return S_OK;
  }

  HRESULT permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    args->put_State(PERMISSION_STATE_DENY);
    return S_OK;
  }

  // A browser or renderer that ended takes the page with it: the window gets a new web view with
  // its page, the browser process a new environment. A renderer that hangs is reported again
  // every few seconds while it does; it is given UNRESPONSIVE_LIMIT before it counts as ended.
  // Other helper processes come back by themselves.
  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    ProcessFailedKind kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
      case PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // At once, so that no pending work makes a web view in the environment that has gone.
        engine_->browser_failed(environment_.get());
        recover();
        break;
      case PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        if (!recovering_) {
          engine_->log(LogLevel::Warn,
                       fmt::format("the page's renderer of window {} ended; the page is loaded again", options_.label));
        }
        recover();
        break;
      case PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
        const auto now = engine_->scheduler().now();
        if (!unresponsive_since_ || now - last_unresponsive_ > UNRESPONSIVE_REPORT_GAP) {
          unresponsive_since_ = now;
          engine_->log(LogLevel::Warn, fmt::format("the page's renderer of window {} is not responding", options_.label));
        }
        last_unresponsive_ = now;
        if (!recovering_ && now - *unresponsive_since_ >= UNRESPONSIVE_LIMIT) {
          engine_->log(LogLevel::Warn,
                       fmt::format("the page's renderer of window {} has not responded for {} s; the page is loaded again",
                                   options_.label, UNRESPONSIVE_LIMIT.count()));
          recover();
        }
        break;
      }
      default:
        engine_->log(LogLevel::Info, fmt::format("a helper process of window {}'s web view ended (kind {})",
                                                 options_.label, static_cast<int>(kind)));
        break;
    }
    return S_OK;
  }

  // One new web view, made after the failing view's own event has returned, in whatever
  // environment is alive by then (a browser failure reported meanwhile included).
  void recover() {
    if (recovering_) return;
    recovering_ = true;
    later([](Page& page) {
      page.recovering_ = false;
      page.drop_controller();
      page.start();
    });
  }

  std::shared_ptr<Engine> engine_;
  HWND parent_;
  WebViewOptions options_;
  WebViewClient& client_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  unsigned attempt_ = 0;  // counts creations: an answer to an older one is dropped
  std::optional<RECT> bounds_;
  std::optional<Color> background_;
  bool visible_ = false;
  bool focus_pending_ = false;
  bool recovering_ = false;
  bool closed_ = false;
  std::optional<std::chrono::steady_clock::time_point> unresponsive_since_;
  std::chrono::steady_clock::time_point last_unresponsive_{};
};

namespace {

class PageView final : public WebView {
 public:
  explicit PageView(std::shared_ptr<Page> page) : page_(std::move(page)) {}
  ~PageView() override { page_->close(); }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  void set_bounds(const RECT& bounds) override { page_->set_bounds(bounds); }
  void set_visible(bool visible) override { page_->set_visible(visible); }
  void set_background(COLORREF colour) override { page_->set_background(colour); }
  void focus() override { page_->focus(); }
  void parent_moved() override { page_->parent_moved(); }
  void run_script(const std::string& script) override { page_->run_script(script); }
  [[nodiscard]] bool local_origin() const override { return page_->local_origin(); }

 private:
  std::shared_ptr<Page> page_;
};

class Factory final : public WebViewFactory {
 public:
  explicit Factory(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  FwResult<std::unique_ptr<WebView>> create(HWND parent, const WebViewOptions& options,
                                            WebViewClient& client) override {
    if (!parent) return std::unexpected(fmt::format("window {} has no native window for its page", options.label));
    auto page = std::make_shared<Page>(engine_, parent, options, client);
    engine_->add_page(page);
    page->start();
    return std::unique_ptr<WebView>(new PageView(std::move(page)));
  }
  [[nodiscard]] std::string engine_version() const override { return engine_->browser_version(); }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

bool is_local_uri(std::wstring_view uri) {
  std::wstring origin = to_wide(ORIGIN);
  return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == L'/';
}

std::optional<std::string> asset_key(std::wstring_view uri) {
  if (!is_local_uri(uri)) return std::nullopt;
  std::wstring_view path = uri.substr(ORIGIN.size());
  path = path.substr(0, path.find_first_of(L"?#"));
  return to_utf8(path);
}

void post_task(std::function<void()> task) { post_task_after(std::chrono::milliseconds(0), std::move(task)); }

void post_task_after(std::chrono::milliseconds delay, std::function<void()> task) {
  MainThread* main = MainThread::of_this_thread();
  if (!main) {
    std::fputs("window framework: a web view task could not be scheduled: this thread has no message window\n", stderr);
    return;
  }
  main->post_after(delay, std::move(task));
}

Scheduler message_loop_scheduler() {
  return Scheduler{
      .post = [](std::function<void()> task) { post_task(std::move(task)); },
      .after = [](std::chrono::milliseconds delay, std::function<void()> task) {
        post_task_after(delay, std::move(task));
      },
      .now = [] { return std::chrono::steady_clock::now(); },
  };
}

ComPtr<IStream> memory_stream(const std::vector<std::uint8_t>& bytes) {
  // SHCreateMemStream copies the bytes; it answers null when memory runs out.
  return ComPtr<IStream>::adopt(
      SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size())));
}

std::chrono::milliseconds renewal_delay(unsigned failures) {
  constexpr std::chrono::milliseconds longest = std::chrono::seconds(60);
  if (failures == 0) return std::chrono::milliseconds(0);
  if (failures > 7) return longest;
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1u << (failures - 1)), longest);
}

Engine::Engine(ComPtr<ICoreWebView2Environment> environment, EnvironmentSource renew,
               std::shared_ptr<const AssetProvider> assets, LogSink log, EngineHooks hooks)
    : renew_(std::move(renew)), assets_(std::move(assets)), log_(std::move(log)), hooks_(std::move(hooks)) {
  if (environment) use(std::move(environment));
}

void Engine::use(ComPtr<ICoreWebView2Environment> environment) {
  environment_ = std::move(environment);
  started_ = hooks_.scheduler.now ? hooks_.scheduler.now() : std::chrono::steady_clock::now();
  LPWSTR version = nullptr;
  if (environment_ && SUCCEEDED(environment_->get_BrowserVersionString(&version)) && version) {
    browser_version_ = to_utf8(take_string(version));
  }
}

void Engine::start(ComPtr<ICoreWebView2Environment> environment) {
  use(std::move(environment));
  if (!renewing_) serve_waiting();
}

void Engine::serve_waiting() {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    // A page may find the browser process gone while this runs: the rest wait for the next one.
    if (!environment_ || renewing_) {
      waiting_.insert(waiting_.end(), std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(i)),
                      std::make_move_iterator(waiting.end()));
      return;
    }
    ComPtr<ICoreWebView2Environment> current = environment_;
    waiting[i](current);
  }
}

void Engine::with_environment(std::function<void(const ComPtr<ICoreWebView2Environment>&)> work) {
  if (environment_ && !renewing_) {
    ComPtr<ICoreWebView2Environment> current = environment_;
    work(current);
    return;
  }
  waiting_.push_back(std::move(work));
}

void Engine::browser_failed(ICoreWebView2Environment* failed) {
  if (!failed || !environment_ || environment_.get() != failed) return;
  give_up("the WebView2 browser process ended; a new one is started");
}

void Engine::creation_failed(ICoreWebView2Environment* failed, std::string_view window, HRESULT hr) {
  if (!failed || !environment_ || environment_.get() != failed) return;
  give_up(fmt::format("the web view of window {} could not be created ({}); a new WebView2 browser process is started",
                      window, hresult_text(hr)));
}

void Engine::data_folder_taken(std::string_view window, HRESULT hr) {
  if (told_data_folder_) return;
  told_data_folder_ = true;
  log(LogLevel::Error,
      fmt::format("the web view of window {} could not be created ({}): another program uses Brivon's WebView2 "
                  "data folder with other options",
                  window, hresult_text(hr)));
}

void Engine::give_up(std::string text) {
  const auto now = hooks_.scheduler.now ? hooks_.scheduler.now() : std::chrono::steady_clock::now();
  environment_.reset();
  // A browser that stayed up long enough has worked: its replacement comes at once. One that
  // ended sooner is one more failed try, and the wait before the next grows.
  if (now - started_ >= WORKING_UPTIME) {
    failures_ = 0;
  } else {
    ++failures_;
  }
  log(LogLevel::Warn, text);
  schedule_renewal();
}

ComPtr<IStream> Engine::make_stream(const std::vector<std::uint8_t>& bytes) const {
  return hooks_.make_stream ? hooks_.make_stream(bytes) : memory_stream(bytes);
}

void Engine::schedule_renewal() {
  if (!renew_) {
    renewing_ = false;
    log(LogLevel::Error, "the WebView2 browser process ended and no new one can be started");
    return;
  }
  renewing_ = true;
  std::weak_ptr<Engine> weak = weak_from_this();
  auto attempt = [weak] {
    if (auto self = weak.lock()) self->try_renewal();
  };
  if (failures_ == 0) {
    hooks_.scheduler.post(std::move(attempt));
  } else {
    hooks_.scheduler.after(renewal_delay(failures_), std::move(attempt));
  }
}

void Engine::try_renewal() {
  std::weak_ptr<Engine> weak = weak_from_this();
  RuntimeSwitch switching = [weak] {
    if (auto self = weak.lock()) self->close_every_view();
  };
  renew_([weak](HRESULT hr, ComPtr<ICoreWebView2Environment> environment) {
    auto self = weak.lock();
    if (!self || !self->renewing_) return;
    if (FAILED(hr) || !environment) {
      ++self->failures_;
      self->log(LogLevel::Error,
                fmt::format("the WebView2 browser process could not be started again ({}); next try in {} s",
                            hresult_text(FAILED(hr) ? hr : E_POINTER),
                            std::chrono::duration_cast<std::chrono::seconds>(renewal_delay(self->failures_)).count()));
      self->schedule_renewal();
      return;
    }
    self->renewing_ = false;
    self->use(std::move(environment));
    self->log(LogLevel::Info, "the WebView2 browser process was started again");
    self->serve_waiting();
  }, switching);
}

void Engine::add_page(const std::shared_ptr<Page>& page) {
  std::erase_if(pages_, [](const std::weak_ptr<Page>& known) { return known.expired(); });
  pages_.push_back(page);
}

void Engine::close_every_view() {
  log(LogLevel::Info,
      "the WebView2 browser process is started from another runtime: every window's web view is closed and made "
      "again in it");
  // A page may go while another's view closes.
  std::vector<std::shared_ptr<Page>> live;
  for (const auto& known : pages_) {
    if (auto page = known.lock()) live.push_back(std::move(page));
  }
  for (const auto& page : live) page->start_again();
}

void Engine::log(LogLevel level, std::string_view text) const {
  if (log_) {
    log_(level, text);
  } else {
    std::fputs(fmt::format("window framework: {}\n", text).c_str(), stderr);
  }
}

std::shared_ptr<WebViewFactory> make_factory(std::shared_ptr<Engine> engine) {
  return std::make_shared<Factory>(std::move(engine));
}

}  // namespace brivon::platform::framework::win32::webview2
