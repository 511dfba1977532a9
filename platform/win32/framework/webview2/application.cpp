#include "platform/win32/framework/webview2/application.hpp"

#include <objbase.h>

#include <cstdio>

#include <fmt/format.h>

#include "platform/known_folders.hpp"
#include "platform/win32/framework/webview2/engine.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32::webview2 {

FwResult<std::unique_ptr<Runtime>> build_webview2_application(Builder builder, ApplicationContext context,
                                                              EngineServices services) {
  // The logger first, so that how the runtime was found is in the log file of any machine.
  Note note;
  if (builder.logging) {
    if (builder.logging->install) {
      if (auto dir = known_folders::app_log_dir(context.config.identifier)) {
        builder.logging->install(builder.logging->level, *dir);
      }
    }
    note = builder.logging->write;
  }
  if (!note) {
    note = [](LogLevel, std::string_view text) {
      std::fputs(fmt::format("window framework: {}\n", text).c_str(), stderr);
    };
  }
  auto fail = [&](std::string text) -> FwResult<std::unique_ptr<Runtime>> {
    note(LogLevel::Error, text);
    if (services.tell_user) services.tell_user(text);
    return std::unexpected(std::move(text));
  };

  // WebView2 lives in a single-threaded apartment on the thread of its windows.
  HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(apartment)) return fail(environment_failed_text(apartment));

  if (!services.find) return fail(std::string(MISSING_RUNTIME_TEXT));
  auto source = services.find(context, note);
  if (!source) return fail(source.error());
  auto environment = wait_for_environment(*source, services.environment_timeout_ms);
  if (!environment) return fail(environment_failed_text(environment.error()));
  LPWSTR version = nullptr;
  if (SUCCEEDED((*environment)->get_BrowserVersionString(&version)) && version) {
    note(LogLevel::Info, fmt::format("WebView2 environment started, browser version {}",
                                     platform::win32::to_utf8(take_string(version))));
  }

  if (!services.host) return fail("there is no window host for the pages");
  auto engine = std::make_shared<Engine>(std::move(*environment), std::move(*source), context.assets, note);
  return services.host(std::move(builder), std::move(context), make_factory(std::move(engine)));
}

}  // namespace brivon::platform::framework::win32::webview2
