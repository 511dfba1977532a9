#include "src/config/app_context.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "src/config/build_settings.hpp"
#include "src/config/default_icon.hpp"
#include "src/config/permissions.hpp"
#include "src/semver.hpp"

namespace brivon::config {

namespace fw = platform::framework;

std::vector<fw::WindowSettings> make_window_settings() {
  std::vector<fw::WindowSettings> windows;
  windows.reserve(2);
  windows.push_back(fw::WindowSettings{
      .label = "main",
      .page = "index.html",
      .title = "Brivon",
      .size = {500, 550},
      .min_size = fw::LogicalSize{360, 300},
      .max_size = std::nullopt,
      .center = true,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = false,  // the page draws its own title bar
      .shadow = true,
      .always_on_top = false,
      .skip_taskbar = false,
      .visible = false,
      .create_at_start = false,  // the set-up hook builds both windows
      .focus = true,
      .focusable = true,
      .transparent = false,
      .maximized = false,
      .fullscreen = false,
      .drag_drop = true,
      .zoom_hotkeys = false,
      .autofill = true,
      .javascript = true,
      .incognito = false,
  });
  windows.push_back(fw::WindowSettings{
      .label = "flyout",
      .page = "flyout.html",
      .title = "Brivon Controls",
      .size = {360, 225},
      .min_size = std::nullopt,
      .max_size = std::nullopt,
      .center = false,  // placed by the shell next to the tray
      .resizable = false,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = false,
      .shadow = true,
      .always_on_top = true,
      .skip_taskbar = true,
      .visible = false,
      .create_at_start = false,
      .focus = true,
      .focusable = true,
      .transparent = false,
      .maximized = false,
      .fullscreen = false,
      .drag_drop = true,
      .zoom_hotkeys = false,
      .autofill = true,
      .javascript = true,
      .incognito = false,
  });
  return windows;
}

fw::ApplicationConfig make_application_config() {
  return fw::ApplicationConfig{
      .product_name = std::string(PRODUCT_NAME),
      .version = std::string(APP_VERSION),
      .identifier = std::string(APP_IDENTIFIER),
      .windows = make_window_settings(),
      .content_security_policy = std::nullopt,
      .freeze_prototype = false,
      .global_script_object = false,
      .front_end_dist = "../dist",
      .dev_url = "http://localhost:1420",
      .bundle_icons = {"icons/icon.ico"},
  };
}

Result<fw::PackageIdentity> make_package_identity(std::string_view version_text) {
  auto version = semver::parse(version_text);
  if (!version) return std::unexpected(fmt::format("invalid package version {}: {}", version_text, version.error()));
  return fw::PackageIdentity{
      .name = std::string(PRODUCT_NAME),
      .version_major = version->major,
      .version_minor = version->minor,
      .version_patch = version->patch,
      .version_text = std::string(version_text),
      .authors = "",
      .description = "DDC/CI monitor brightness controller",
      .short_name = "brivon",
  };
}

fw::Image default_window_icon() {
  return fw::Image{.rgba = default_icon_rgba(),
                   .width = static_cast<std::uint32_t>(DEFAULT_ICON_SIZE),
                   .height = static_cast<std::uint32_t>(DEFAULT_ICON_SIZE)};
}

fw::ApplicationContext build_app_context(EmbeddedAssetSet assets) {
  auto package = make_package_identity(APP_VERSION);
  if (!package) throw std::logic_error(package.error());
  return fw::ApplicationContext{
      .config = make_application_config(),
      .package = std::move(*package),
      .default_window_icon = default_window_icon(),
      .permissions = std::make_shared<const PermissionSet>(make_permission_set(CONTACT_EMAIL, WEB_HOST)),
      .assets = std::make_shared<const EmbeddedAssetProvider>(assets),
  };
}

void run_context_thread(EmbeddedAssetSet assets, std::promise<Result<fw::ApplicationContext>> result) {
  try {
    result.set_value(build_app_context(assets));
  } catch (const std::exception& error) {
    result.set_value(std::unexpected(std::string(error.what())));
  } catch (...) {
    result.set_value(std::unexpected(std::string("unknown failure")));
  }
}

}  // namespace brivon::config
