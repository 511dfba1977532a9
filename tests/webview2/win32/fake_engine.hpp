#pragma once
// An in-process stand-in for the WebView2 runtime: environment, controller, web view, settings
// and the event argument objects, implementing our own interface declarations. It keeps what the
// adapter set and called, and lets a test play the page's and the browser's part: request a URL,
// post a message, start a navigation, ask for a window or a permission, fail a process.
// It behaves as the runtime does where the adapter depends on it: creations complete, navigations
// run and process failures are raised later, as messages posted to this thread; a request
// reaches the adapter only through a filter that matches it; a navigation raises
// NavigationStarting, requests its document, commits and raises ContentLoading; an environment whose browser process has gone refuses new controllers; a
// creation whose parent window was destroyed before it completed answers E_ABORT; and
// QueryInterface answers only the sheet's IIDs (sheet_iids.hpp).
#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/framework/webview2/abi.hpp"
#include "platform/win32/framework/webview2/com.hpp"
#include "platform/win32/framework/webview2/runtime.hpp"
#include "tests/webview2/win32/sheet_iids.hpp"

namespace brivon::testing::webview2 {

using wv2::ComPtr;

// What a controller creation answers in an environment whose browser process has gone. The
// runtime documents no code of its own for that case, only that every failure but
// ERROR_INVALID_STATE (another process uses the data folder with other options) is to be met by
// a new environment; a plain failure stands for it here.
inline constexpr HRESULT DEAD_BROWSER_ANSWER = E_FAIL;

// The runtime a fake engine has installed at first, by its version.
inline constexpr const wchar_t* FIRST_RUNTIME = L"120.0.2210.91";

class FakeEnvironment;
class FakeController;
class FakeWebView;

struct FakeSettingsState {
  BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE, context_menus = TRUE,
       host_objects = TRUE, zoom_control = TRUE, error_page = TRUE, accelerator_keys = TRUE, password_autosave = FALSE,
       general_autofill = TRUE;
};

// What a served request came back with; empty when the adapter left the request alone.
struct Served {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

// Every environment, controller and view made, in order, for the test to look at.
struct FakeEngineLog {
  std::vector<ComPtr<FakeEnvironment>> environments;
  std::vector<ComPtr<FakeController>> controllers;
  int environment_requests = 0;  // creations asked for, failed ones included
  // The next `refusals` controller creations, in any environment, fail with `refuse_with`: in
  // their completion handler, or from the call itself when `refuse_at_call`.
  int refusals = 0;
  HRESULT refuse_with = E_FAIL;
  bool refuse_at_call = false;
  // The next `views_fail` controllers made answer `view_failure` for their web view.
  int views_fail = 0;
  HRESULT view_failure = E_UNEXPECTED;
  // Each time an environment or a controller was made while a live (not closed) controller of
  // an environment of another runtime existed: two browsers on one data folder.
  int runtimes_side_by_side = 0;
  // Counts one more in runtimes_side_by_side if a live controller of another runtime than
  // `runtime` exists now.
  void check_runtimes(const std::wstring& runtime);
};

// A sub-resource's context, as the page's scripts are requested (the sheet's SCRIPT).
inline constexpr auto SCRIPT_CONTEXT = static_cast<wv2::WebResourceContext>(6);

// Runs `work` later on this thread, as a posted message: what the runtime's events come as.
void post_event(std::function<void()> work);

class FakeWebView final : public SheetObject<wv2::ICoreWebView2> {
 public:
  explicit FakeWebView(FakeEnvironment* environment) : environment_(environment) {}

  // The test's side.
  FakeSettingsState settings;
  std::vector<std::wstring> document_scripts;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> executed;
  std::vector<std::pair<std::wstring, wv2::WebResourceContext>> filters;
  std::wstring source = L"about:blank";
  int content_loadings = 0;
  std::vector<std::wstring> intercepted;  // the requests that reached the adapter
  // Plays a request of the page. Empty when it went to the network: no filter matched it, or the
  // adapter set no response.
  std::optional<Served> request(const std::wstring& uri, wv2::WebResourceContext context = SCRIPT_CONTEXT);
  // A message the document `from` posted; `as_string` false posts a non-string value.
  void post(const std::wstring& from, const std::wstring& text, bool as_string = true);
  // A navigation of the top-level document; answers whether it was cancelled. One let through
  // requests its document; when it `commits` (a download or a 204 does not), the document
  // becomes the one shown and ContentLoading is raised.
  bool navigate_page(const std::wstring& uri, bool commits = true);
  // What the last committed document was served with (empty: it went to the network).
  std::optional<Served> document;
  // window.open or a link with a target; answers whether the adapter handled it.
  bool open_window(const std::wstring& uri);
  wv2::PermissionState ask_permission(wv2::PermissionKind kind);
  // Raises ProcessFailed later, as a posted message.
  void fail(wv2::ProcessFailedKind kind);
  [[nodiscard]] bool listens_to_resources() const { return static_cast<bool>(resource_handler_); }
  [[nodiscard]] bool raising() const { return in_handler_ > 0; }

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                   wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(wv2::ICoreWebView2ContentLoadingEventHandler* handler,
                                               wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(wv2::ICoreWebView2SourceChangedEventHandler*, wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(wv2::ICoreWebView2HistoryChangedEventHandler*,
                                               wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler*,
                                                    wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler*,
                                                        wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler*,
                                                         wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(wv2::ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(wv2::ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler,
                                              wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE CapturePreview(wv2::CapturePreviewImageFormat, IStream*,
                                           wv2::ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, wv2::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, wv2::ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(wv2::ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler*, wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv2::EventToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, wv2::WebResourceContext) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(wv2::EventToken) override { return E_NOTIMPL; }

  // Close releases every handler, as the runtime's does.
  void release_handlers();

 private:
  template <class Handler, class Args>
  void raise(const ComPtr<Handler>& handler, Args* args) {
    if (!handler) return;
    ComPtr<Handler> kept = handler;  // the handler may close this view
    ++in_handler_;
    kept->Invoke(this, args);
    --in_handler_;
  }

  FakeEnvironment* environment_;  // the environment outlives its views
  int in_handler_ = 0;
  ComPtr<wv2::ICoreWebView2NavigationStartingEventHandler> navigation_handler_;
  ComPtr<wv2::ICoreWebView2ContentLoadingEventHandler> content_handler_;
  ComPtr<wv2::ICoreWebView2WebResourceRequestedEventHandler> resource_handler_;
  ComPtr<wv2::ICoreWebView2WebMessageReceivedEventHandler> message_handler_;
  ComPtr<wv2::ICoreWebView2NewWindowRequestedEventHandler> window_handler_;
  ComPtr<wv2::ICoreWebView2PermissionRequestedEventHandler> permission_handler_;
  ComPtr<wv2::ICoreWebView2ProcessFailedEventHandler> failure_handler_;
};

class FakeController final : public SheetObject<wv2::ICoreWebView2Controller4> {
 public:
  FakeController(FakeEnvironment* environment, HWND parent);

  HWND parent;
  BOOL visible = TRUE;  // the runtime's default: the adapter must hide it itself
  std::optional<RECT> bounds;
  std::optional<wv2::Color> background;
  BOOL external_drop = TRUE;  // the runtime's default
  int focus_moves = 0;
  int position_notes = 0;
  bool closed = false;
  std::optional<HRESULT> view_failure;  // what get_CoreWebView2 answers instead of the view
  ComPtr<FakeWebView> view;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(wv2::ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(wv2::MoveFocusReason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(wv2::ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(wv2::ICoreWebView2FocusChangedEventHandler*, wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(wv2::ICoreWebView2FocusChangedEventHandler*, wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(wv2::ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                      wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv2::Color*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color color) override;
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(wv2::ICoreWebView2RasterizationScaleChangedEventHandler*,
                                                          wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(wv2::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(wv2::BoundsMode*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(wv2::BoundsMode) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;
};

class FakeEnvironment final : public SheetObject<wv2::ICoreWebView2Environment> {
 public:
  explicit FakeEnvironment(std::shared_ptr<FakeEngineLog> log) : log_(std::move(log)) {}

  // When set, controller creation fails with this result.
  std::optional<HRESULT> refuse_controllers;
  std::vector<ComPtr<FakeController>> controllers;
  std::wstring runtime = FIRST_RUNTIME;  // the runtime it came from, by its version
  std::wstring version = FIRST_RUNTIME;  // what its browser says
  bool browser_alive = true;
  int refused = 0;  // creations refused because the browser process had gone
  // The browser process ends: every view of the environment is told (later, as the runtime
  // tells them), and no controller is made in it any more.
  void browser_exits();

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(wv2::ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(wv2::EventToken) override { return E_NOTIMPL; }

 private:
  std::shared_ptr<FakeEngineLog> log_;
};

// Environments made asynchronously, as the runtime's DLL makes them, from the runtime
// `installed` now (an update changes it); `fail_with` makes the next creations fail. As the
// program's source does, it calls the asker's runtime switch before it starts a runtime other
// than the one of its last environment.
struct FakeEngine {
  std::shared_ptr<FakeEngineLog> log = std::make_shared<FakeEngineLog>();
  std::shared_ptr<std::optional<HRESULT>> fail_with = std::make_shared<std::optional<HRESULT>>();
  std::shared_ptr<std::wstring> installed = std::make_shared<std::wstring>(FIRST_RUNTIME);
  std::shared_ptr<std::wstring> last_made = std::make_shared<std::wstring>();
  [[nodiscard]] wv2::EnvironmentSource source() const;
};

// Runs this thread's pending messages (posted completions and tasks) until none is left.
void pump_messages();

}  // namespace brivon::testing::webview2
