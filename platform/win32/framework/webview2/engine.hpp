#pragma once
// The WebView2 side of the Windows windows: the process's one environment (one browser process
// for every window) and a WebViewFactory that gives each window its own controller. Pages come
// from the application's asset provider alone, through WebResourceRequested, under the http
// origin below; nothing is read from disk or the network for them.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// Runs `task` on this thread's message loop soon, outside whatever handler is running now:
// through the queue of the host's message window on this thread (MainThread), so that a fault
// in it reaches the crash filter. A thread without one runs nothing (and says so).
void post_task(std::function<void()> task);
// ... after `delay` at the earliest.
void post_task_after(std::chrono::milliseconds delay, std::function<void()> task);

// When the adapter's own work runs: soon (never inside the handler that asked for it), or after a
// delay, with the clock that delays and the renderer's silence are measured by. The program uses
// the thread's message loop and the system's steady clock; tests use a clock of their own.
struct Scheduler {
  std::function<void(std::function<void()>)> post;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  std::function<std::chrono::steady_clock::time_point()> now;
};
[[nodiscard]] Scheduler message_loop_scheduler();

// The stream a served file is read from; empty when none can be made.
using StreamFactory = std::function<ComPtr<IStream>(const std::vector<std::uint8_t>& bytes)>;
[[nodiscard]] ComPtr<IStream> memory_stream(const std::vector<std::uint8_t>& bytes);

struct EngineHooks {
  Scheduler scheduler = message_loop_scheduler();
  StreamFactory make_stream = memory_stream;
};

// A renderer that keeps reporting itself unresponsive for this long is treated as failed; a
// report that comes more than UNRESPONSIVE_REPORT_GAP after the one before starts a new count.
inline constexpr std::chrono::seconds UNRESPONSIVE_LIMIT{15};
inline constexpr std::chrono::seconds UNRESPONSIVE_REPORT_GAP{10};
// The wait before the next try to start a browser process after `failures` tries in a row came
// to nothing: 1 s, 2 s, 4 s ... never more than 60 s.
[[nodiscard]] std::chrono::milliseconds renewal_delay(unsigned failures);
// An environment counts as working once its browser process has stayed up this long; one that
// ends sooner (or cannot make a web view sooner) counts as one more failed try.
inline constexpr std::chrono::seconds WORKING_UPTIME{60};

class Page;  // one window's page

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // `environment`: the one made at start (or none yet: see start()); `renew` makes a replacement
  // when its browser process has gone or a web view could not be made in it.
  Engine(ComPtr<ICoreWebView2Environment> environment, EnvironmentSource renew,
         std::shared_ptr<const AssetProvider> assets, LogSink log, EngineHooks hooks = {});

  // The environment has come: the pages that asked for it before are made now.
  void start(ComPtr<ICoreWebView2Environment> environment);
  void renew_with(EnvironmentSource renew) { renew_ = std::move(renew); }

  // Runs `work` with the environment in use: at once, or after a replacement is ready. Work that
  // waits is kept until an environment comes, however many tries that takes.
  void with_environment(std::function<void(const ComPtr<ICoreWebView2Environment>&)> work);
  // The browser process of `failed` has ended: from now on nothing is made in it, and one
  // replacement is made, however many pages report it (a report of an environment already
  // replaced changes nothing).
  void browser_failed(ICoreWebView2Environment* failed);
  // A web view could not be made (or set up) in `failed` for `window`: as documented for the
  // creation, the environment is given up and a new one made, after the same waits. Nothing
  // happens to an environment already replaced.
  void creation_failed(ICoreWebView2Environment* failed, std::string_view window, HRESULT hr);
  // A web view refused with ERROR_INVALID_STATE by a live browser: another process uses the data
  // folder with other options. Said once; nothing is tried again.
  void data_folder_taken(std::string_view window, HRESULT hr);
  // A window's page, for a renewal that starts another runtime: every page's web view is closed
  // before that browser starts, since a data folder serves one browser process at a time, and
  // made again in the new environment. A renewal on the same runtime leaves the other pages be.
  void add_page(const std::shared_ptr<Page>& page);
  // Whether `environment` is the one in use (not given up).
  [[nodiscard]] bool in_use(ICoreWebView2Environment* environment) const {
    return environment && environment == environment_.get() && !renewing_;
  }

  // The browser version of the environment in use (or of the last one); empty before the first.
  [[nodiscard]] std::string browser_version() const { return browser_version_; }
  [[nodiscard]] const Scheduler& scheduler() const { return hooks_.scheduler; }
  [[nodiscard]] ComPtr<IStream> make_stream(const std::vector<std::uint8_t>& bytes) const;
  [[nodiscard]] const AssetProvider* assets() const { return assets_.get(); }
  void log(LogLevel level, std::string_view text) const;

 private:
  void use(ComPtr<ICoreWebView2Environment> environment);
  // The environment in use has ended: it is dropped and the next try is scheduled, at once when
  // it had worked, else after the wait for one more failure.
  void give_up(std::string text);
  void serve_waiting();
  void schedule_renewal();
  void try_renewal();
  void close_every_view();

  ComPtr<ICoreWebView2Environment> environment_;
  EnvironmentSource renew_;
  std::shared_ptr<const AssetProvider> assets_;
  LogSink log_;
  EngineHooks hooks_;
  std::string browser_version_;
  bool renewing_ = false;
  bool told_data_folder_ = false;
  std::chrono::steady_clock::time_point started_{};  // when the environment in use came
  unsigned failures_ = 0;   // tries in a row that gave no working browser process
  std::vector<std::function<void(const ComPtr<ICoreWebView2Environment>&)>> waiting_;
  std::vector<std::weak_ptr<Page>> pages_;
};

[[nodiscard]] std::shared_ptr<WebViewFactory> make_factory(std::shared_ptr<Engine> engine);

}  // namespace brivon::platform::framework::win32::webview2
