// A program of its own for the single-instance tests: the host, built through the real start
// path, with a single-instance callback. The first launch notes its process id in <record>.ready
// from its set-up hook and its DPI awareness (and whether it had been set) in <record>.dpi; a second launch hands its arguments
// over, and the first writes the folder and the arguments it got to <record>, one a line, and
// ends. <record>.order gets "set-up" and "launch" as each happens.
// Environment: BRIVON_TEST_IDENTIFIER, BRIVON_TEST_RECORD, and BRIVON_TEST_MODE, one of
//   (empty)     as above;
//   slow-start  between building the application and running its loop, pump messages (as the
//               wait for the web view's environment does) until <record>.go exists;
//   linger      with one hidden window whose page takes BRIVON_TEST_LINGER_MS to close, reading
//               messages meanwhile: after the loop has ended the process goes on for that long
//               (as a web view's slow teardown does);
//   stall       as linger, but the page's close reads no messages: the message window goes with
//               the process without answering what waits for it;
//   hang        stop reading messages in the set-up hook for BRIVON_TEST_HANG_MS (60 s when
//               unset), after noting "ready";
//   fail-setup  the set-up hook fails at once;
//   no-runtime  built as the program is on a machine without the WebView2 Runtime;
// in the last two the error box is a stand-in that notes the text in <record>.told and reads
// messages, as the box does, until <record>.go exists.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win32/framework/webview2/application.hpp"
#include "platform/win32/framework/win32_app.hpp"
#include "platform/win32/wide.hpp"
#include "tests/framework/win32/fake_web_view.hpp"

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

std::filesystem::path beside(const std::filesystem::path& record, const char* suffix) {
  auto path = record;
  path += suffix;
  return path;
}

void note(const std::filesystem::path& file, const std::string& line) {
  std::ofstream(file, std::ios::binary | std::ios::app) << line << '\n';
}

// Reads and dispatches this thread's messages until `done` or `limit`.
template <class Done>
void pump(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// The process's DPI awareness as Windows reports it: 0 unaware, 1 system, 2 per monitor, and
// whether it is the second form of per-monitor awareness.
std::string dpi_awareness() {
  using ThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using EqualFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto thread_context = reinterpret_cast<ThreadContextFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto awareness =
      reinterpret_cast<AwarenessFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  auto equal =
      reinterpret_cast<EqualFn>(reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
  using SetFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = reinterpret_cast<SetFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (!thread_context || !awareness || !equal || !set) return "unknown";
  const DPI_AWARENESS_CONTEXT context = thread_context();
  // Windows lets a process set its awareness once: refused now, it was set before (by the start
  // path, not by a default of the system's).
  const bool refused = set(DPI_AWARENESS_CONTEXT_UNAWARE) == FALSE && GetLastError() == ERROR_ACCESS_DENIED;
  return "awareness " + std::to_string(awareness(context)) + " set " + (refused ? "before" : "not before") + " v2 " +
         std::to_string(equal(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE ? 1 : 0);
}

// A page that takes its time to close, reading messages meanwhile as a browser's does, or not.
class LingeringView final : public brivon::platform::framework::win32::WebView {
 public:
  LingeringView(std::unique_ptr<WebView> inner, std::chrono::milliseconds time, bool reads)
      : inner_(std::move(inner)), time_(time), reads_(reads) {}
  ~LingeringView() override {
    if (reads_) {
      pump([] { return false; }, time_);
    } else {
      Sleep(static_cast<DWORD>(time_.count()));
    }
  }
  LingeringView(const LingeringView&) = delete;
  LingeringView& operator=(const LingeringView&) = delete;
  void set_bounds(const RECT& bounds) override { inner_->set_bounds(bounds); }
  void set_visible(bool visible) override { inner_->set_visible(visible); }
  void focus() override { inner_->focus(); }
  void parent_moved() override { inner_->parent_moved(); }
  void run_script(const std::string& script) override { inner_->run_script(script); }
  [[nodiscard]] bool local_origin() const override { return inner_->local_origin(); }

 private:
  std::unique_ptr<WebView> inner_;
  std::chrono::milliseconds time_;
  bool reads_;
};

class LingeringFactory final : public brivon::platform::framework::win32::WebViewFactory {
 public:
  LingeringFactory(std::chrono::milliseconds time, bool reads) : time_(time), reads_(reads) {}
  brivon::platform::framework::FwResult<std::unique_ptr<brivon::platform::framework::win32::WebView>> create(
      HWND parent, const brivon::platform::framework::win32::WebViewOptions& options,
      brivon::platform::framework::win32::WebViewClient& client) override {
    auto view = pages_.create(parent, options, client);
    if (!view) return std::unexpected(view.error());
    return std::unique_ptr<brivon::platform::framework::win32::WebView>(
        new LingeringView(std::move(*view), time_, reads_));
  }

 private:
  brivon::testing::FakeWebViewFactory pages_;
  std::chrono::milliseconds time_;
  bool reads_;
};

// The error box as the user sees it, until the test says the user has read it.
void show_error(const std::filesystem::path& record, std::string_view text) {
  note(beside(record, ".told"), std::string(text));
  const auto go = beside(record, ".go");
  pump([&go] { return std::filesystem::exists(go); }, std::chrono::seconds(30));
}

}  // namespace

int main() {
  namespace fw = brivon::platform::framework;
  const std::wstring identifier = environment(L"BRIVON_TEST_IDENTIFIER");
  const std::filesystem::path record = environment(L"BRIVON_TEST_RECORD");
  const std::wstring mode = environment(L"BRIVON_TEST_MODE");
  if (identifier.empty() || record.empty()) return 2;

  fw::Builder builder;
  builder.single_instance = [record](fw::App& app, std::vector<std::string> args, std::string cwd) {
    note(beside(record, ".order"), "launch");
    std::ofstream out(record, std::ios::binary);
    out << cwd << '\n';
    for (const auto& arg : args) out << arg << '\n';
    out.close();
    app.exit(0);
  };
  builder.setup = [record, mode](fw::App& app) -> fw::FwStatus {
    if (mode == L"fail-setup") return std::unexpected("no settings");
    note(beside(record, ".dpi"), dpi_awareness());
    note(beside(record, ".order"), "set-up");
    note(beside(record, ".ready"), std::to_string(GetCurrentProcessId()));
    if (mode == L"hang") {
      const std::wstring hang = environment(L"BRIVON_TEST_HANG_MS");
      Sleep(hang.empty() ? 60000 : static_cast<DWORD>(std::wcstol(hang.c_str(), nullptr, 10)));
    }
    if (mode == L"linger" || mode == L"stall") {
      fw::WindowSettings window;
      window.label = "linger";
      window.page = "index.html";
      window.size = {100, 100};
      window.visible = false;
      window.focus = false;
      if (auto built = app.build_window(window); !built) return std::unexpected(built.error());
    }
    return {};
  };
  fw::ApplicationContext context;
  context.config.product_name = "Brivon";
  context.config.identifier = brivon::platform::win32::to_utf8(identifier);
  std::shared_ptr<fw::win32::WebViewFactory> pages = std::make_shared<brivon::testing::FakeWebViewFactory>();
  if (mode == L"linger" || mode == L"stall") {
    const std::chrono::milliseconds time(std::wcstol(environment(L"BRIVON_TEST_LINGER_MS").c_str(), nullptr, 10));
    pages = std::make_shared<LingeringFactory>(time, mode == L"linger");
  }
  builder.tell_user = [record](std::string_view text) { show_error(record, text); };
  fw::FwResult<std::unique_ptr<fw::Runtime>> runtime = std::unexpected(std::string());
  if (mode == L"no-runtime") {
    namespace wv2 = fw::win32::webview2;
    wv2::EngineServices engine;
    engine.find = [](const fw::ApplicationContext&,
                     const wv2::Note&) -> std::expected<wv2::EnvironmentSource, std::string> {
      return std::unexpected(std::string(wv2::MISSING_RUNTIME_TEXT));
    };
    engine.tell_user = [record](const std::string& text) { show_error(record, text); };
    engine.host = fw::win32::build_application_with;
    runtime = wv2::build_webview2_application(std::move(builder), std::move(context), std::move(engine));
  } else {
    runtime = fw::win32::build_application_with(std::move(builder), std::move(context), std::move(pages));
  }
  if (!runtime) {
    std::fprintf(stderr, "instance_app: %s\n", runtime.error().c_str());
    std::fflush(stderr);
    return 101;
  }
  if (mode == L"slow-start") {
    note(beside(record, ".starting"), std::to_string(GetCurrentProcessId()));
    const auto go = beside(record, ".go");
    pump([&go] { return std::filesystem::exists(go); }, std::chrono::seconds(30));
  }
  (*runtime)->run();
}
