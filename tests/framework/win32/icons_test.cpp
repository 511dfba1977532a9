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

// The sizes of the images in this executable's icon group, as its directory lists them.
std::vector<int> group_sizes() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const auto* data = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
  std::vector<int> sizes;
  if (!data || SizeofResource(nullptr, found) < 6) return sizes;
  const int count = data[4] | (data[5] << 8);
  for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(SizeofResource(nullptr, found)); ++i) {
    const int width = data[6 + 14 * i];
    sizes.push_back(width == 0 ? 256 : width);
  }
  return sizes;
}

// The small (SM_CXSMICON) and large (SM_CXICON) icons Windows asks for at each scale it offers.
struct ScaleSizes {
  UINT dpi;
  int small;
  int large;
};
constexpr ScaleSizes SCALES[] = {
    {96, 16, 32},  {120, 20, 40}, {144, 24, 48}, {168, 28, 56},
    {192, 32, 64}, {216, 36, 72}, {240, 40, 80},
};

const ScaleSizes& scale_of(UINT dpi) {
  for (const auto& scale : SCALES) {
    if (scale.dpi == dpi) return scale;
  }
  ADD_FAILURE() << "no icon sizes for " << dpi << " DPI";
  return SCALES[0];
}

TEST(Win32Icons, TheIconGroupCarriesTheSmallAndLargeIconOfEveryScale) {
  const auto sizes = group_sizes();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), 32) << "the default window icon is the first image";
  w32::IconSet icons(program_image());
  ASSERT_TRUE(icons.from_resources());
  for (const auto& scale : SCALES) {
    SCOPED_TRACE(scale.dpi);
    // An image of each size, so that none of them is stretched from its neighbour.
    EXPECT_THAT(sizes, ::testing::Contains(scale.small));
    EXPECT_THAT(sizes, ::testing::Contains(scale.large));
    EXPECT_EQ(w32::small_icon_size(scale.dpi), scale.small);
    EXPECT_EQ(w32::large_icon_size(scale.dpi), scale.large);
    EXPECT_EQ(width_of(icons.at(scale.small)), scale.small);
    EXPECT_EQ(width_of(icons.at(scale.large)), scale.large);
  }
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
      const auto& scale = scale_of(w32::window_dpi(window));
      const int small = c.from_group ? scale.small : 32;
      const int large = c.from_group ? scale.large : 32;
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

TEST(Win32Icons, AChangeOfDpiGivesTheWindowsAndTheTrayTheIconsOfTheNewScale) {
  TestHost test;
  test.context.default_window_icon = program_image();
  test.run([&](w32::Win32App& app) {
    test.build_both();
    fw::TrayIconSettings tray;
    tray.tooltip = "Brivon";
    tray.icon = program_image();
    ASSERT_TRUE(app.build_tray_icon(std::move(tray)).has_value());
    ASSERT_FALSE(test.shell.empty());
    HWND tray_window = test.shell[0].data.hWnd;
    HWND window = test.hwnd("main");
    for (UINT dpi : {120u, 168u, 96u}) {
      SCOPED_TRACE(dpi);
      const auto& scale = scale_of(dpi);
      RECT suggested{100, 100, 100 + 500 * static_cast<LONG>(dpi) / 96, 100 + 550 * static_cast<LONG>(dpi) / 96};
      SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
      EXPECT_EQ(width_of(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0))), scale.small);
      EXPECT_EQ(width_of(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0))), scale.large);

      test.shell.clear();
      SendMessageW(tray_window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0);
      ASSERT_EQ(test.shell.size(), 1u);
      EXPECT_EQ(test.shell[0].message, static_cast<DWORD>(NIM_MODIFY));
      EXPECT_EQ(test.shell[0].data.uFlags, static_cast<UINT>(NIF_ICON));
      EXPECT_EQ(width_of(test.shell[0].data.hIcon), scale.small) << "the notification area's small icon";
    }
  });
}

}  // namespace
}  // namespace brivon::testing
