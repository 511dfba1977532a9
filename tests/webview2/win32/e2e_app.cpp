// The whole program on the fake engine: brivon.exe's start-up, set-up hook, windows, tray and
// message loop, with the WebView2 runtime (which Wine does not have) replaced by the in-process
// fake. With --no-runtime it starts as on a machine without the runtime, its message box
// replaced by a line on standard error, so that a test can run it without a user to close it.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process_start.hpp"
#include "platform/win32/framework/web_view.hpp"
#include "platform/win32/framework/webview2/application.hpp"
#include "src/config/app_context.hpp"
#include "src/startup.hpp"
#include "tests/webview2/win32/fake_engine.hpp"

namespace {

namespace fw = brivon::platform::framework;
namespace wv2 = brivon::platform::framework::win32::webview2;

bool no_runtime = false;

fw::FwResult<std::unique_ptr<fw::Runtime>> build_on_fake_engine(fw::Builder builder, fw::ApplicationContext context) {
  static brivon::testing::webview2::FakeEngine fake;
  wv2::EngineServices engine;
  engine.find = [](const fw::ApplicationContext&,
                   const wv2::Note& note) -> std::expected<wv2::EnvironmentSource, std::string> {
    if (no_runtime) return std::unexpected(std::string(wv2::MISSING_RUNTIME_TEXT));
    note(fw::LogLevel::Info, "WebView2 Runtime (the test's fake engine) found through the test itself");
    return fake.source();
  };
  engine.tell_user = [](const std::string& text) {
    std::fprintf(stderr, "message box: %s\n", text.c_str());
    std::fflush(stderr);
  };
  engine.host = fw::win32::build_application_with;
  return wv2::build_webview2_application(std::move(builder), std::move(context), std::move(engine));
}

}  // namespace

int main(int argc, char** argv) {
  brivon::platform::start_process(brivon::config::APP_IDENTIFIER);
  no_runtime = argc > 1 && std::strcmp(argv[1], "--no-runtime") == 0;
  auto services = brivon::startup::system_run_services();
  services.build = build_on_fake_engine;
  brivon::startup::run_app(std::move(services));
}
