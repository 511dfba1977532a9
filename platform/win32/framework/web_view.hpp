#pragma once
// How a Win32 window hosts its page: the window owns one WebView, made by a WebViewFactory, and
// is its WebViewClient. The host knows nothing of the engine behind it (WebView2 in the program,
// a fake in the tests); the engine knows nothing of windows beyond the parent HWND it draws into.
// Everything here belongs to the main thread: the host marshals calls from other threads first.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

// What a page asks of the window that hosts it.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  // A message the page posted, as text, with the URI of the document that sent it. The engine
  // has already refused messages from documents outside the local origin.
  virtual void web_message(std::string_view source_uri, std::string text) = 0;
  // A new top-level document is loading: the listeners of the old one are gone.
  virtual void document_started() = 0;
  // A link that would leave the local origin or open a new window: the link opener's business.
  virtual void open_link(const std::string& url) = 0;
};

// One window's page.
class WebView {
 public:
  virtual ~WebView() = default;
  // The page's rectangle in the parent window's client area, in physical pixels.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  // The colour shown where and until the page paints (the page's own background colour).
  virtual void set_background(COLORREF /*colour*/) {}
  // Gives the keyboard focus to the page.
  virtual void focus() = 0;
  // The parent window (or an ancestor) moved on screen.
  virtual void parent_moved() = 0;
  // Runs a script of the bridge's (an answer or an event) in the page now shown.
  virtual void run_script(const std::string& script) = 0;
  // Whether the document now shown was served from the application's own assets.
  [[nodiscard]] virtual bool local_origin() const = 0;
};

struct WebViewOptions {
  std::string label;            // the window's label
  std::string page;             // the application page, as "index.html"
  std::string transport_script; // run at the start of every document, before the page's scripts
  bool zoom_hotkeys = false;
  bool autofill = true;
  bool javascript = true;
  bool drag_drop = true;
};

// Makes the pages. Creation may finish later (WebView2 builds its views asynchronously): a
// WebView accepts every call at once and applies it when its page exists.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  [[nodiscard]] virtual FwResult<std::unique_ptr<WebView>> create(HWND parent, const WebViewOptions& options,
                                                                  WebViewClient& client) = 0;
  // The engine's version, as the pages' framework-version question answers it; empty when unknown.
  [[nodiscard]] virtual std::string engine_version() const { return {}; }
};

// Builds the Win32 application with `pages` making every window's page: the program passes the
// WebView2 factory, tests a fake. build_application (platform/framework/framework.hpp) is this
// with the WebView2 factory.
[[nodiscard]] FwResult<std::unique_ptr<Runtime>> build_application_with(Builder builder, ApplicationContext context,
                                                                       std::shared_ptr<WebViewFactory> pages);

// The start cannot go on after build_application_with made `runtime` (the web view's runtime is
// missing or does not start): from now on a launch is told this instance is ending, so that it
// waits and starts in its place once the user has read why, and the host stays until the
// process ends (the start-up's fatal error ends it without destroying anything). Any other
// runtime is destroyed as usual.
void give_up_start(std::unique_ptr<Runtime> runtime);

}  // namespace brivon::platform::framework::win32
