#pragma once
// The WebView2 side of the Windows windows: the process's one environment (one browser process
// for every window) and a WebViewFactory that gives each window its own controller. Pages come
// from the application's asset provider alone, through WebResourceRequested, under the http
// origin below; nothing is read from disk or the network for them.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/framework.hpp"
#include "platform/win32/framework/web_view.hpp"
#include "platform/win32/framework/webview2/abi.hpp"
#include "platform/win32/framework/webview2/com.hpp"
#include "platform/win32/framework/webview2/runtime.hpp"

namespace brivon::platform::framework::win32::webview2 {

// The pages' origin. WebView2 serves custom schemes only on recent runtimes, so the pages live on
// an http host that never reaches the network: every request under it is answered from the
// assets, a missing file with 404. Chromium keeps "*.localhost" on the loopback and counts it a
// secure context, so the pages' modules run as they do under brivon://localhost on Linux.
inline constexpr std::string_view ORIGIN = "http://brivon.localhost";

// Whether `uri` is a document or file of the pages' origin (the origin followed by a path).
[[nodiscard]] bool is_local_uri(std::wstring_view uri);
// The asset key a local URI asks for: its path, without query or fragment. Empty for any other.
[[nodiscard]] std::optional<std::string> asset_key(std::wstring_view uri);

using LogSink = std::function<void(LogLevel, std::string_view)>;

// Runs `task` on this thread's message loop soon, outside whatever handler is running now.
void post_task(std::function<void()> task);

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // `environment`: the one made at start (or none yet: see start()); `renew` makes a replacement
  // when its browser process has gone.
  Engine(ComPtr<ICoreWebView2Environment> environment, EnvironmentSource renew,
         std::shared_ptr<const AssetProvider> assets, LogSink log);

  // The environment has come: the pages that asked for it before are made now.
  void start(ComPtr<ICoreWebView2Environment> environment);
  void renew_with(EnvironmentSource renew) { renew_ = std::move(renew); }

  // Runs `work` with the environment in use: at once, or after a replacement is ready.
  void with_environment(std::function<void(const ComPtr<ICoreWebView2Environment>&)> work);
  // The browser process of `failed` has ended: one replacement is made, however many pages
  // report it.
  void browser_failed(ICoreWebView2Environment* failed);

  [[nodiscard]] const AssetProvider* assets() const { return assets_.get(); }
  void log(LogLevel level, std::string_view text) const;

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  EnvironmentSource renew_;
  std::shared_ptr<const AssetProvider> assets_;
  LogSink log_;
  bool renewing_ = false;
  std::vector<std::function<void(const ComPtr<ICoreWebView2Environment>&)>> waiting_;
};

[[nodiscard]] std::shared_ptr<WebViewFactory> make_factory(std::shared_ptr<Engine> engine);

}  // namespace brivon::platform::framework::win32::webview2
