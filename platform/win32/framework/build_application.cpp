// The program's Windows application: the installed WebView2 Runtime behind the Win32 host.
#include <windows.h>

#include "platform/framework/framework.hpp"
#include "platform/user_notice.hpp"
#include "platform/win32/framework/web_view.hpp"
#include "platform/win32/framework/webview2/application.hpp"

namespace brivon::platform::framework::win32::webview2 {

EngineServices system_engine() {
  EngineServices services;
  services.find = [](const ApplicationContext& context,
                     const Note& note) -> std::expected<EnvironmentSource, std::string> {
    auto say = [note](std::string line) { note(LogLevel::Info, line); };
    // The process took the identifier as its AppUserModelID at start: the policies know it so.
    const std::string id = context.config.identifier;
    LookupSources sources = system_lookup_sources(id);
    EnvironmentSettings settings = environment_settings(read_overrides(system_override_sources(id)), sources, id, say);
    auto candidates = find_runtimes(sources, say);
    if (!candidates) return std::unexpected(candidates.error());
    // A new environment (after its browser process ended) is made from the runtime installed by
    // then, looked up again in the same order.
    return runtime_environments(fresh_lookup([id] { return system_lookup_sources(id); }, std::move(*candidates), say),
                                std::move(settings), say);
  };
  // The start's fatal error that follows says the same again: the user is told once.
  services.tell_user = [](const std::string& text) { platform::user_notice::tell_failure(text); };
  services.host = build_application_with;
  return services;
}

}  // namespace brivon::platform::framework::win32::webview2

namespace brivon::platform::framework {

FwResult<std::unique_ptr<Runtime>> build_application(Builder builder, ApplicationContext context) {
  return win32::webview2::build_webview2_application(std::move(builder), std::move(context),
                                                     win32::webview2::system_engine());
}

}  // namespace brivon::platform::framework
