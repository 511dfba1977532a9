#include "platform/win32/framework/webview2/application.hpp"

#include <objbase.h>

#include <cstdio>

#include <fmt/format.h>

#include "platform/win32/framework/webview2/engine.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32::webview2 {

FwResult<std::unique_ptr<Runtime>> build_webview2_application(Builder builder, ApplicationContext context,
                                                              EngineServices services) {
  if (!services.host) return std::unexpected(std::string("there is no window host for the pages"));
  Note note = builder.logging ? builder.logging->write : Note();
  if (!note) {
    note = [](LogLevel, std::string_view text) {
      std::fputs(fmt::format("window framework: {}\n", text).c_str(), stderr);
    };
  }
  // The host first: a second launch hands over and ends there without starting a browser, and
  // the log is in place before the runtime is looked for. The pages it makes wait for the
  // environment, which exists before its event loop runs.
  auto engine = std::make_shared<Engine>(nullptr, nullptr, context.assets, note);
  const ApplicationContext looked_up = context;
  auto runtime = services.host(std::move(builder), std::move(context), make_factory(engine));
  if (!runtime) return runtime;

  auto fail = [&](std::string text) -> FwResult<std::unique_ptr<Runtime>> {
    note(LogLevel::Error, text);
    give_up_start(std::move(*runtime));
    if (services.tell_user) services.tell_user(text);
    return std::unexpected(std::move(text));
  };
  // WebView2 lives in a single-threaded apartment on the thread of its windows.
  HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(apartment)) return fail(environment_failed_text(apartment));

  if (!services.find) return fail(std::string(MISSING_RUNTIME_TEXT));
  auto source = services.find(looked_up, note);
  if (!source) return fail(source.error());
  auto environment = wait_for_environment(*source, services.environment_timeout_ms);
  if (!environment) return fail(environment_failed_text(environment.error()));
  LPWSTR version = nullptr;
  if (SUCCEEDED((*environment)->get_BrowserVersionString(&version)) && version) {
    note(LogLevel::Info, fmt::format("WebView2 environment started, browser version {}",
                                     platform::win32::to_utf8(take_string(version))));
  }
  engine->renew_with(std::move(*source));
  engine->start(std::move(*environment));
  return runtime;
}

}  // namespace brivon::platform::framework::win32::webview2
