#pragma once
// The Windows application with WebView2 pages: find the runtime, start the process's one
// environment, then build the Win32 host with a factory over it. When there is no runtime, or it
// does not start, the user is told in a message box why and where to get it, and the build fails
// with the same text (the start-up's fatal path then ends the process with status 101).
#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/framework/framework.hpp"
#include "platform/win32/framework/web_view.hpp"
#include "platform/win32/framework/webview2/runtime.hpp"

namespace brivon::platform::framework::win32::webview2 {

using Note = std::function<void(LogLevel, std::string_view)>;

// What the build needs of the outside world. The program uses system_engine(); tests replace the
// runtime with their own engine and the message box with a recorder.
struct EngineServices {
  // Finds the runtime and answers how its environments are made; the error is the user's text.
  std::function<std::expected<EnvironmentSource, std::string>(const ApplicationContext&, const Note&)> find;
  // Tells the user why the program cannot start.
  std::function<void(const std::string& text)> tell_user;
  // The Win32 host that the pages go into (build_application_with in the program).
  std::function<FwResult<std::unique_ptr<Runtime>>(Builder, ApplicationContext, std::shared_ptr<WebViewFactory>)> host;
  DWORD environment_timeout_ms = 60'000;
};

// The installed runtime, the system's message box and the Win32 host.
[[nodiscard]] EngineServices system_engine();

[[nodiscard]] FwResult<std::unique_ptr<Runtime>> build_webview2_application(Builder builder, ApplicationContext context,
                                                                            EngineServices services);

}  // namespace brivon::platform::framework::win32::webview2
