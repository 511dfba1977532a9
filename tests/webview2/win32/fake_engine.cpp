#include "tests/webview2/win32/fake_engine.hpp"

#include <functional>
#include <map>

#include "platform/win32/framework/webview2/engine.hpp"

namespace brivon::testing::webview2 {
namespace {

using wv2::co_task_copy;
using wv2::make_com;

constexpr UINT RUN_EVENT = WM_APP + 0x21;

std::map<LPARAM, std::function<void()>>& pending_events() {
  static std::map<LPARAM, std::function<void()>> events;
  return events;
}

LRESULT CALLBACK event_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != RUN_EVENT) return DefWindowProcW(window, message, wparam, lparam);
  auto& events = pending_events();
  auto found = events.find(lparam);
  if (found == events.end()) return 0;
  auto work = std::move(found->second);
  events.erase(found);
  work();
  return 0;
}

// A message-only window of this thread's that the runtime's events are posted to.
HWND event_window() {
  static HWND window = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = event_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"BrivonFakeWebView2Runtime";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, nullptr);
  }();
  return window;
}

void later(std::function<void()> work) { post_event(std::move(work)); }

// A filter's pattern against a URI, as the runtime matches them: '*' any run of characters,
// '?' one, a backslash takes the next character as it is; the whole URI without its fragment.
bool glob_matches(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (glob_matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() == L'?') return glob_matches(pattern.substr(1), text.substr(1));
  if (pattern.front() == L'\\' && pattern.size() > 1) pattern.remove_prefix(1);
  return pattern.front() == text.front() && glob_matches(pattern.substr(1), text.substr(1));
}

class FakeSettings final : public SheetObject<wv2::ICoreWebView2Settings4> {
 public:
  explicit FakeSettings(FakeSettingsState& state) : s_(state) {}
#define BRIVON_FAKE_SETTING(Name, field)                       \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    *value = s_.field;                                         \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    s_.field = value;                                          \
    return S_OK;                                               \
  }
  BRIVON_FAKE_SETTING(IsScriptEnabled, script)
  BRIVON_FAKE_SETTING(IsWebMessageEnabled, web_message)
  BRIVON_FAKE_SETTING(AreDefaultScriptDialogsEnabled, dialogs)
  BRIVON_FAKE_SETTING(IsStatusBarEnabled, status_bar)
  BRIVON_FAKE_SETTING(AreDevToolsEnabled, dev_tools)
  BRIVON_FAKE_SETTING(AreDefaultContextMenusEnabled, context_menus)
  BRIVON_FAKE_SETTING(AreHostObjectsAllowed, host_objects)
  BRIVON_FAKE_SETTING(IsZoomControlEnabled, zoom_control)
  BRIVON_FAKE_SETTING(IsBuiltInErrorPageEnabled, error_page)
  BRIVON_FAKE_SETTING(AreBrowserAcceleratorKeysEnabled, accelerator_keys)
  BRIVON_FAKE_SETTING(IsPasswordAutosaveEnabled, password_autosave)
  BRIVON_FAKE_SETTING(IsGeneralAutofillEnabled, general_autofill)
#undef BRIVON_FAKE_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }

 private:
  FakeSettingsState& s_;  // lives in the view, which outlives its settings object here
};

class FakeRequest final : public SheetObject<wv2::ICoreWebView2WebResourceRequest> {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = co_task_copy(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

 private:
  std::wstring uri_;
};

class FakeResponse final : public SheetObject<wv2::ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse(IStream* body, int code, std::wstring phrase, std::wstring header_lines)
      : content(body), status(code), reason(std::move(phrase)), headers(std::move(header_lines)) {}
  ComPtr<IStream> content;
  int status;
  std::wstring reason;
  std::wstring headers;

  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    *out = co_task_copy(reason);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

class FakeResourceArgs final : public SheetObject<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  FakeResourceArgs(std::wstring uri, wv2::WebResourceContext context)
      : request_(make_com<FakeRequest>(std::move(uri))), context_(context) {}
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;

  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    *out = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(wv2::ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* value) override {
    response = ComPtr<wv2::ICoreWebView2WebResourceResponse>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(wv2::WebResourceContext* out) override {
    *out = context_;
    return S_OK;
  }

 private:
  ComPtr<FakeRequest> request_;
  wv2::WebResourceContext context_;
};

class FakeContentLoadingArgs final : public SheetObject<wv2::ICoreWebView2ContentLoadingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = 1;
    return S_OK;
  }
};

class FakeMessageArgs final : public SheetObject<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessageArgs(std::wstring source, std::wstring text, bool as_string)
      : source_(std::move(source)), text_(std::move(text)), as_string_(as_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_task_copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = co_task_copy(text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = nullptr;
    if (!as_string_) return E_INVALIDARG;
    *out = co_task_copy(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
  bool as_string_;
};

class FakeNavigationArgs final : public SheetObject<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit FakeNavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(wv2::ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = 1;
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeNewWindowArgs final : public SheetObject<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv2::ICoreWebView2**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(wv2::ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

 private:
  std::wstring uri_;
};

class FakePermissionArgs final : public SheetObject<wv2::ICoreWebView2PermissionRequestedEventArgs> {
 public:
  explicit FakePermissionArgs(wv2::PermissionKind kind) : kind_(kind) {}
  wv2::PermissionState state = wv2::PERMISSION_STATE_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_task_copy(L"http://brivon.localhost/index.html");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(wv2::PermissionKind* out) override {
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(wv2::PermissionState* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(wv2::PermissionState value) override {
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral**) override { return E_NOTIMPL; }

 private:
  wv2::PermissionKind kind_;
};

class FakeFailureArgs final : public SheetObject<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FakeFailureArgs(wv2::ProcessFailedKind kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(wv2::ProcessFailedKind* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  wv2::ProcessFailedKind kind_;
};

template <class Handler>
HRESULT keep(ComPtr<Handler>& slot, Handler* handler, wv2::EventToken* token) {
  if (!handler || !token) return E_POINTER;
  slot = ComPtr<Handler>(handler);
  token->value = 1;
  return S_OK;
}

std::string read_all(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read > 0) out.append(buffer, read);
  return out;
}

}  // namespace

// ---- FakeWebView ----------------------------------------------------------------------------

std::optional<Served> FakeWebView::request(const std::wstring& uri, wv2::WebResourceContext context) {
  if (!resource_handler_) return std::nullopt;
  std::wstring_view matched = uri;
  matched = matched.substr(0, matched.find(L'#'));
  bool filtered = false;
  for (const auto& [pattern, filter_context] : filters) {
    if ((filter_context == wv2::WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
        glob_matches(pattern, matched)) {
      filtered = true;
      break;
    }
  }
  if (!filtered) return std::nullopt;
  intercepted.push_back(uri);
  auto args = make_com<FakeResourceArgs>(uri, context);
  raise(resource_handler_, args.get());
  if (!args->response) return std::nullopt;
  auto* response = static_cast<FakeResponse*>(args->response.get());
  return Served{response->status, response->reason, response->headers, read_all(response->content.get())};
}

void FakeWebView::post(const std::wstring& from, const std::wstring& text, bool as_string) {
  auto args = make_com<FakeMessageArgs>(from, text, as_string);
  raise(message_handler_, args.get());
}

bool FakeWebView::navigate_page(const std::wstring& uri, bool commits) {
  auto args = make_com<FakeNavigationArgs>(uri);
  raise(navigation_handler_, args.get());
  if (args->cancel) return true;
  auto served = request(uri, wv2::WEB_RESOURCE_CONTEXT_DOCUMENT);
  if (!commits) return false;
  document = std::move(served);
  source = uri;
  ++content_loadings;
  auto loading = make_com<FakeContentLoadingArgs>();
  raise(content_handler_, loading.get());
  return false;
}

bool FakeWebView::open_window(const std::wstring& uri) {
  auto args = make_com<FakeNewWindowArgs>(uri);
  raise(window_handler_, args.get());
  return args->handled != FALSE;
}

wv2::PermissionState FakeWebView::ask_permission(wv2::PermissionKind kind) {
  auto args = make_com<FakePermissionArgs>(kind);
  raise(permission_handler_, args.get());
  return args->state;
}

void FakeWebView::fail(wv2::ProcessFailedKind kind) {
  ComPtr<FakeWebView> self(this);
  later([self, kind] {
    auto args = make_com<FakeFailureArgs>(kind);
    self->raise(self->failure_handler_, args.get());
  });
}

void FakeWebView::release_handlers() {
  navigation_handler_.reset();
  content_handler_.reset();
  resource_handler_.reset();
  message_handler_.reset();
  window_handler_.reset();
  permission_handler_.reset();
  failure_handler_.reset();
}

HRESULT FakeWebView::get_Settings(wv2::ICoreWebView2Settings** out) {
  if (!out) return E_POINTER;
  *out = new FakeSettings(settings);
  return S_OK;
}

HRESULT FakeWebView::get_Source(LPWSTR* uri) {
  *uri = co_task_copy(source);
  return S_OK;
}

// As the runtime does, a navigation starts after the call has returned.
HRESULT FakeWebView::Navigate(LPCWSTR uri) {
  navigations.emplace_back(uri);
  ComPtr<FakeWebView> self(this);
  std::wstring target(uri);
  later([self, target] { self->navigate_page(target); });
  return S_OK;
}

HRESULT FakeWebView::add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                            wv2::EventToken* token) {
  return keep(navigation_handler_, handler, token);
}
HRESULT FakeWebView::add_ContentLoading(wv2::ICoreWebView2ContentLoadingEventHandler* handler,
                                        wv2::EventToken* token) {
  return keep(content_handler_, handler, token);
}
HRESULT FakeWebView::add_PermissionRequested(wv2::ICoreWebView2PermissionRequestedEventHandler* handler,
                                             wv2::EventToken* token) {
  return keep(permission_handler_, handler, token);
}
HRESULT FakeWebView::add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler, wv2::EventToken* token) {
  return keep(failure_handler_, handler, token);
}
HRESULT FakeWebView::add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                            wv2::EventToken* token) {
  return keep(message_handler_, handler, token);
}
HRESULT FakeWebView::add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                            wv2::EventToken* token) {
  return keep(window_handler_, handler, token);
}
HRESULT FakeWebView::add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                              wv2::EventToken* token) {
  return keep(resource_handler_, handler, token);
}

HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  document_scripts.emplace_back(script);
  ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
  later([done] {
    if (done) done->Invoke(S_OK, L"script-1");
  });
  return S_OK;
}

HRESULT FakeWebView::ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler*) {
  executed.emplace_back(script);
  return S_OK;
}

HRESULT FakeWebView::AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) {
  filters.emplace_back(uri, context);
  return S_OK;
}

// ---- FakeController -------------------------------------------------------------------------

FakeController::FakeController(FakeEnvironment* environment, HWND parent_window)
    : parent(parent_window), view(make_com<FakeWebView>(environment)) {}

HRESULT FakeController::get_IsVisible(BOOL* value) {
  *value = visible;
  return S_OK;
}
HRESULT FakeController::put_IsVisible(BOOL value) {
  visible = value;
  return S_OK;
}
HRESULT FakeController::put_Bounds(RECT value) {
  bounds = value;
  return S_OK;
}
HRESULT FakeController::MoveFocus(wv2::MoveFocusReason) {
  ++focus_moves;
  return S_OK;
}
HRESULT FakeController::get_ParentWindow(HWND* value) {
  *value = parent;
  return S_OK;
}
HRESULT FakeController::NotifyParentWindowPositionChanged() {
  ++position_notes;
  return S_OK;
}
HRESULT FakeController::Close() {
  closed = true;
  view->release_handlers();
  return S_OK;
}
HRESULT FakeController::get_CoreWebView2(wv2::ICoreWebView2** out) {
  *out = nullptr;
  if (closed) return E_UNEXPECTED;
  if (view_failure) return *view_failure;
  *out = view.get();
  view->AddRef();
  return S_OK;
}
HRESULT FakeController::put_DefaultBackgroundColor(wv2::Color color) {
  if (color.A != 0 && color.A != 255) return E_INVALIDARG;
  background = color;
  return S_OK;
}
HRESULT FakeController::get_AllowExternalDrop(BOOL* value) {
  *value = external_drop;
  return S_OK;
}
HRESULT FakeController::put_AllowExternalDrop(BOOL value) {
  external_drop = value;
  return S_OK;
}

// ---- FakeEnvironment ------------------------------------------------------------------------

HRESULT FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (log_->refusals > 0 && log_->refuse_at_call) {
    --log_->refusals;
    return log_->refuse_with;
  }
  ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
  if (!browser_alive) {
    ++refused;
    later([done] { done->Invoke(DEAD_BROWSER_ANSWER, nullptr); });
    return S_OK;
  }
  if (refuse_controllers) {
    HRESULT hr = *refuse_controllers;
    later([done, hr] { done->Invoke(hr, nullptr); });
    return S_OK;
  }
  if (log_->refusals > 0) {
    --log_->refusals;
    HRESULT hr = log_->refuse_with;
    later([done, hr] { done->Invoke(hr, nullptr); });
    return S_OK;
  }
  ComPtr<FakeEnvironment> self(this);
  later([self, done, parent] {
    // The runtime's documented answer for a parent window destroyed before the creation ended.
    if (!IsWindow(parent)) {
      done->Invoke(E_ABORT, nullptr);
      return;
    }
    auto controller = make_com<FakeController>(self.get(), parent);
    if (self->log_->views_fail > 0) {
      --self->log_->views_fail;
      controller->view_failure = self->log_->view_failure;
    }
    self->log_->check_runtimes(self->runtime);
    self->controllers.push_back(controller);
    self->log_->controllers.push_back(controller);
    done->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                   wv2::ICoreWebView2WebResourceResponse** response) {
  if (!response) return E_POINTER;
  *response = new FakeResponse(content, status, reason ? reason : L"", headers ? headers : L"");
  return S_OK;
}

HRESULT FakeEnvironment::get_BrowserVersionString(LPWSTR* out) {
  *out = co_task_copy(version);
  return S_OK;
}

void FakeEnvironment::browser_exits() {
  browser_alive = false;
  for (const auto& controller : controllers) {
    if (!controller->closed) controller->view->fail(wv2::PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  }
}

// ---- FakeEngine -----------------------------------------------------------------------------

void FakeEngineLog::check_runtimes(const std::wstring& runtime) {
  for (const auto& environment : environments) {
    if (environment->runtime == runtime) continue;
    for (const auto& controller : environment->controllers) {
      if (!controller->closed) {
        ++runtimes_side_by_side;
        return;
      }
    }
  }
}

wv2::EnvironmentSource FakeEngine::source() const {
  auto record = log;
  auto failure = fail_with;
  auto runtime = installed;
  auto last = last_made;
  return [record, failure, runtime, last](wv2::EnvironmentCallback done, const wv2::RuntimeSwitch& switching) {
    ++record->environment_requests;
    if (!last->empty() && *last != *runtime && switching) switching();
    if (*failure) {
      HRESULT hr = **failure;
      later([done, hr] { done(hr, nullptr); });
      return;
    }
    auto environment = make_com<FakeEnvironment>(record);
    environment->runtime = environment->version = *runtime;
    // Its browser process starts now.
    record->check_runtimes(environment->runtime);
    record->environments.push_back(environment);
    later([done, environment, last] {
      *last = environment->runtime;
      done(S_OK, ComPtr<wv2::ICoreWebView2Environment>(environment.get()));
    });
  };
}

void post_event(std::function<void()> work) {
  static LPARAM next = 0;
  LPARAM id = ++next;
  pending_events()[id] = std::move(work);
  if (!PostMessageW(event_window(), RUN_EVENT, 0, id)) pending_events().erase(id);
}

void pump_messages() {
  // Work that a handler puts off may come as a timer or from another thread: wait for messages
  // until none has come for a while.
  for (int idle = 0; idle < 4;) {
    MSG message;
    bool any = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (any) {
      idle = 0;
    } else {
      ++idle;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 25, QS_ALLINPUT);
    }
  }
}

}  // namespace brivon::testing::webview2
