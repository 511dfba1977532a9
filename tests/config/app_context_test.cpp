#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/config/app_context.hpp"
#include "src/config/build_settings.hpp"
#include "src/config/default_icon.hpp"
#include "src/config/permissions.hpp"

namespace brivon::config::testing {
EmbeddedAssetSet fixture_asset_set();
}

namespace brivon::config {
namespace {

namespace fw = platform::framework;

TEST(WindowSettings, MainThenFlyoutAsDefined) {
  const auto windows = make_window_settings();
  ASSERT_EQ(windows.size(), 2u);
  const fw::WindowSettings& main = windows[0];
  const fw::WindowSettings& flyout = windows[1];

  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Brivon");
  EXPECT_EQ(main.size, (fw::LogicalSize{500, 550}));
  EXPECT_EQ(main.min_size, (fw::LogicalSize{360, 300}));
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_FALSE(main.skip_taskbar);

  EXPECT_EQ(flyout.label, "flyout");
  EXPECT_EQ(flyout.page, "flyout.html");
  EXPECT_EQ(flyout.title, "Brivon Controls");
  EXPECT_EQ(flyout.size, (fw::LogicalSize{360, 225}));
  EXPECT_EQ(flyout.min_size, std::nullopt);
  EXPECT_FALSE(flyout.center);
  EXPECT_FALSE(flyout.resizable);
  EXPECT_TRUE(flyout.always_on_top);
  EXPECT_TRUE(flyout.skip_taskbar);

  for (const fw::WindowSettings& window : windows) {
    SCOPED_TRACE(window.label);
    EXPECT_EQ(window.max_size, std::nullopt);
    EXPECT_TRUE(window.maximizable && window.minimizable && window.closable);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.shadow);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.create_at_start);
    EXPECT_TRUE(window.focus && window.focusable);
    EXPECT_FALSE(window.transparent || window.maximized || window.fullscreen);
    EXPECT_TRUE(window.drag_drop);
    EXPECT_FALSE(window.zoom_hotkeys);
    EXPECT_TRUE(window.autofill && window.javascript);
    EXPECT_FALSE(window.incognito);
  }
}

TEST(ApplicationConfig, IdentityAndNoPagePolicy) {
  const auto config = make_application_config();
  EXPECT_EQ(config.product_name, "Brivon");
  EXPECT_EQ(config.version, "0.2.1");
  EXPECT_EQ(config.identifier, "com.kelpwork.brivon");
  EXPECT_EQ(config.windows.size(), 2u);
  EXPECT_EQ(config.content_security_policy, std::nullopt);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.global_script_object);
  EXPECT_EQ(config.front_end_dist, "../dist");
  EXPECT_EQ(config.dev_url, "http://localhost:1420");
  EXPECT_EQ(config.bundle_icons, std::vector<std::string>{"icons/icon.ico"});
}

TEST(PackageIdentity, ParsedFromTheVersionText) {
  const auto package = make_package_identity(APP_VERSION);
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(package->name, "Brivon");
  EXPECT_EQ(package->version_major, 0u);
  EXPECT_EQ(package->version_minor, 2u);
  EXPECT_EQ(package->version_patch, 1u);
  EXPECT_EQ(package->version_text, "0.2.1");
  EXPECT_EQ(package->authors, "");
  EXPECT_EQ(package->description, "DDC/CI monitor brightness controller");
  EXPECT_EQ(package->short_name, "brivon");

  for (std::string_view bad : {"", "0.2", "0.2.1.0", "v0.2.1", "01.2.1", "0.2.x", "0.2.1 "}) {
    EXPECT_FALSE(make_package_identity(bad).has_value()) << bad;
  }
}

TEST(DefaultWindowIcon, ThirtyTwoSquareRgbaOfTheBundleIcon) {
  const fw::Image icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), default_icon_rgba().data());  // referred to in place
  auto pixel = [&](std::size_t x, std::size_t y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded corner: clear
  // The glowing point in the middle of the screen: opaque, violet-white (blue > red > green, so
  // the channels are in RGBA order).
  const auto glow = pixel(16, 14);
  EXPECT_EQ(glow[3], 255);
  EXPECT_GT(glow[2], glow[0]);
  EXPECT_GT(glow[0], glow[1]);
}

TEST(AppContext, AssembledFromItsParts) {
  const fw::ApplicationContext context = build_app_context(testing::fixture_asset_set());
  EXPECT_EQ(context.config.identifier, "com.kelpwork.brivon");
  EXPECT_EQ(context.package.version_text, "0.2.1");
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
  ASSERT_NE(context.permissions, nullptr);
  EXPECT_TRUE(context.permissions->check("app:version", "main", true).has_value());
  EXPECT_FALSE(context.permissions->check("window:show", "main", true).has_value());
  EXPECT_TRUE(context.permissions->check_open_url(product_page_url(WEB_HOST), std::nullopt).has_value());
  EXPECT_TRUE(context.permissions->check_open_url(fmt::format("mailto:{}", CONTACT_EMAIL), std::nullopt).has_value());
}

TEST(AppContext, StartUpThreadHandsTheContextOver) {
  std::promise<Result<fw::ApplicationContext>> promise;
  auto future = promise.get_future();
  std::thread thread(run_context_thread, testing::fixture_asset_set(), std::move(promise));
  auto context = future.get();
  thread.join();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.windows.size(), 2u);
  EXPECT_EQ(context->assets->list().size(), 7u);
}

}  // namespace
}  // namespace brivon::config
