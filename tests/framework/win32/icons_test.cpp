// The application's icon at the sizes the shell asks for. This test executable carries the
// program's icon group and, as data, the program's default window icon (icon.rc.in), so that it
// meets the icons as the program does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/framework/icons.hpp"
#include "tests/framework/win32/host_fixture.hpp"

namespace brivon::testing {
namespace {

// The program's 32 x 32 default window icon, from this executable's data.
fw::Image program_image() {
  static const std::vector<std::uint8_t> pixels = [] {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const auto* data = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
    return data ? std::vector<std::uint8_t>(data, data + SizeofResource(nullptr, found)) : std::vector<std::uint8_t>();
  }();
  return fw::Image{pixels, 32, 32};
}

fw::Image other_image() {
  static const std::vector<std::uint8_t> pixels(32 * 32 * 4, 0x80);
  return fw::Image{pixels, 32, 32};
}

int width_of(HICON icon) {
  int width = 0;
  int height = 0;
  (void)w32::icon_pixels(icon, &width, &height);
  EXPECT_EQ(width, height);
  return width;
}

TEST(Win32Icons, TheIconGroupServesEverySizeWhereItShowsTheConfiguredPicture) {
  ASSERT_EQ(program_image().rgba.size(), 4096u);
  w32::IconSet icons(program_image());
  ASSERT_TRUE(icons.from_resources());
  for (int size : {16, 20, 24, 32, 40, 48, 64}) EXPECT_EQ(width_of(icons.at(size)), size) << size;
  EXPECT_EQ(icons.at(24), icons.at(24)) << "each size is made once";

  // Another picture than the group's: the image itself, whatever the size asked.
  w32::IconSet other(other_image());
  EXPECT_FALSE(other.from_resources());
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(width_of(other.at(16)), 32);
  const auto rgba = other_image().rgba;
  EXPECT_EQ(w32::icon_pixels(other.at(48)), std::vector<std::uint8_t>(rgba.begin(), rgba.end()));

  w32::IconSet none(std::nullopt);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.at(16), nullptr);
}

TEST(Win32Icons, WindowsAndTheTrayGetTheSizesOfTheirDpi) {
  struct Case {
    fw::Image image;
    bool from_group;
  };
  for (const auto& c : {Case{program_image(), true}, Case{other_image(), false}}) {
    SCOPED_TRACE(c.from_group);
    TestHost test;
    test.context.default_window_icon = c.image;
    test.run([&](w32::Win32App& app) {
      test.build_both();
      HWND window = test.hwnd("main");
      const UINT dpi = w32::window_dpi(window);
      const int small = c.from_group ? w32::small_icon_size(dpi) : 32;
      const int large = c.from_group ? w32::large_icon_size(dpi) : 32;
      EXPECT_EQ(width_of(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0))), small);
      EXPECT_EQ(width_of(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0))), large);

      fw::TrayIconSettings tray;
      tray.tooltip = "Brivon";
      tray.icon = c.image;
      ASSERT_TRUE(app.build_tray_icon(std::move(tray)).has_value());
      ASSERT_FALSE(test.shell.empty());
      EXPECT_EQ(width_of(test.shell[0].data.hIcon), small) << "the notification area's small icon";
    });
  }
}

}  // namespace
}  // namespace brivon::testing
