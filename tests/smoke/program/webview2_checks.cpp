// The WebView2 runtime as the program finds it, and one environment created from it with the
// program's own user data folder, in a single-threaded apartment whose messages are run while
// the environment is made.
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/win32/framework/webview2/runtime.hpp"
#include "platform/win32/wide.hpp"
#include "src/config/app_context.hpp"
#include "tests/smoke/program/smoke.hpp"

namespace brivon::smoke {
namespace {

namespace webview2 = platform::framework::win32::webview2;

// The program waits as long for its first environment.
constexpr DWORD ENVIRONMENT_TIMEOUT_MS = 60'000;

class Apartment {
 public:
  Apartment() = default;
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (initialised_) CoUninitialize();
  }
  HRESULT initialise() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    initialised_ = SUCCEEDED(hr);
    return hr;
  }

 private:
  bool initialised_ = false;
};

std::string path_text(const std::filesystem::path& path) {
  return platform::win32::to_utf8(path.native());
}

}  // namespace

void check_webview2(Checks& checks) {
  Apartment apartment;
  if (const HRESULT hr = apartment.initialise(); FAILED(hr)) {
    checks.fail("initialize COM", "CoInitializeEx: " + hresult_text(static_cast<std::uint32_t>(hr)));
    return;
  }

  const std::string_view id = config::APP_IDENTIFIER;
  const webview2::LookupSources sources = webview2::system_lookup_sources(id);
  // What the program creates its environments with, the overrides followed as it follows them.
  const webview2::EnvironmentSettings settings = webview2::environment_settings(
      webview2::read_overrides(webview2::system_override_sources(id)), sources, id,
      [&checks](std::string line) { checks.info(line); });
  auto candidates = webview2::find_runtimes(sources, [&checks](std::string line) { checks.info(line); });
  if (!candidates) {
    checks.fail("find the WebView2 runtime", candidates.error());
    return;
  }
  // Every folder found is a candidate, tried in this order until one starts.
  for (std::size_t i = 0; i < candidates->size(); ++i) {
    const webview2::RuntimeLocation& location = (*candidates)[i];
    const std::string line = fmt::format("{}, version {}, {} runtime, {}", location.found_by,
                                         location.version.empty() ? std::string("not told") : location.version,
                                         location.runtime_type == 1 ? "Fixed Version" : "installed",
                                         path_text(location.dll));
    if (i == 0) {
      checks.pass("find the WebView2 runtime", line);
    } else {
      checks.info("further candidate: " + line);
    }
  }

  checks.info(fmt::format("user data folder {}", settings.user_data_folder.empty()
                                                     ? std::string("(the runtime's default)")
                                                     : path_text(settings.user_data_folder)));
  const webview2::EnvironmentSource source = webview2::runtime_environments(
      std::move(*candidates), settings, [&checks](std::string line) { checks.info(line); });
  auto environment = webview2::wait_for_environment(source, ENVIRONMENT_TIMEOUT_MS);
  if (!environment) {
    // Loading the runtime's DLL, its creation export or the creation itself.
    checks.fail("create a WebView2 environment", hresult_text(static_cast<std::uint32_t>(environment.error())));
    return;
  }
  LPWSTR version = nullptr;
  std::string browser = "browser version not told";
  if (SUCCEEDED((*environment)->get_BrowserVersionString(&version)) && version != nullptr) {
    browser = "browser version " + platform::win32::to_utf8(webview2::take_string(version));
  }
  checks.pass("create a WebView2 environment", browser);
  environment->reset();
}

}  // namespace brivon::smoke
