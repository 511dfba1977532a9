#pragma once
// The compiled-in application configuration: identity, the two window definitions, the default
// window icon, the page permissions and the asset provider, assembled into the context the window
// framework is built from.
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/context.hpp"
#include "src/config/assets.hpp"
#include "src/support/result.hpp"

namespace brivon::config {

inline constexpr std::string_view PRODUCT_NAME = "Brivon";
inline constexpr std::string_view APP_IDENTIFIER = "com.kelpwork.brivon";

// "main" then "flyout".
[[nodiscard]] std::vector<platform::framework::WindowSettings> make_window_settings();
[[nodiscard]] platform::framework::ApplicationConfig make_application_config();
// Fails when `version_text` is not a semantic version.
[[nodiscard]] Result<platform::framework::PackageIdentity> make_package_identity(std::string_view version_text);
// The 32 x 32 RGBA image of the bundle icon, in read-only data.
[[nodiscard]] platform::framework::Image default_window_icon();

// Builds every value afresh and takes over the asset set. Throws std::logic_error when the
// compiled-in version is not a semantic version (a fault of the build, never of the user).
[[nodiscard]] platform::framework::ApplicationContext build_app_context(EmbeddedAssetSet assets);

// Body of the start-up thread: builds the context and hands it to the waiting main thread; a
// failure of the build arrives there as the error text, never as an exception.
void run_context_thread(EmbeddedAssetSet assets, std::promise<Result<platform::framework::ApplicationContext>> result);

}  // namespace brivon::config
