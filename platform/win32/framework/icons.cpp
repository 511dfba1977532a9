// Whether the icon group shows the configured picture is decided once, by loading the group's
// image of the picture's size and comparing the pixels: a program whose resources carry another
// icon (or none, as the tests) keeps its configured image. A pixel counts as the same when every
// channel is within a step or two (the colour of a fully clear pixel does not count); a picture
// differs when more than one pixel in a hundred differs.
#include "platform/win32/framework/icons.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/framework/system.hpp"

namespace brivon::platform::framework::win32 {
namespace {

constexpr int CHANNEL_TOLERANCE = 2;

struct GroupName {
  bool found = false;
  WORD id = 0;
  std::wstring text;
};

BOOL CALLBACK first_group(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  auto* group = reinterpret_cast<GroupName*>(out);
  group->found = true;
  if (IS_INTRESOURCE(name)) {
    group->id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  } else {
    group->text = name;
  }
  return FALSE;
}

bool same_picture(const std::vector<std::uint8_t>& group, const Image& image) {
  if (group.size() != image.rgba.size()) return false;
  std::size_t differing = 0;
  for (std::size_t i = 0; i + 3 < group.size(); i += 4) {
    const int alpha_a = group[i + 3];
    const int alpha_b = image.rgba[i + 3];
    bool same = std::abs(alpha_a - alpha_b) <= CHANNEL_TOLERANCE;
    if (same && (alpha_a != 0 || alpha_b != 0)) {
      for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(group[i + c]) - static_cast<int>(image.rgba[i + c])) > CHANNEL_TOLERANCE) {
          same = false;
        }
      }
    }
    if (!same) ++differing;
  }
  return differing * 100 <= group.size() / 4;
}

HICON load_group(HMODULE module, const wchar_t* name, int size) {
  return static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

int small_icon_size(UINT dpi) { return system_metric(SM_CXSMICON, dpi); }
int large_icon_size(UINT dpi) { return system_metric(SM_CXICON, dpi); }

std::vector<std::uint8_t> icon_pixels(HICON icon, int* width, int* height) {
  ICONINFO info{};
  if (!icon || GetIconInfo(icon, &info) == FALSE) return {};
  std::vector<std::uint8_t> rgba;
  BITMAP bitmap{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) != 0 && bitmap.bmWidth > 0 &&
      bitmap.bmHeight > 0) {
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = bitmap.bmWidth;
    header.bmiHeader.biHeight = -bitmap.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), bgra.data(), &header,
                               DIB_RGB_COLORS);
    if (screen) ReleaseDC(nullptr, screen);
    if (rows == bitmap.bmHeight) {
      rgba.resize(bgra.size());
      for (std::size_t i = 0; i < bgra.size(); i += 4) {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
      }
      if (width) *width = bitmap.bmWidth;
      if (height) *height = bitmap.bmHeight;
    }
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return rgba;
}

IconSet::IconSet(const std::optional<Image>& image, HMODULE module) : module_(module ? module : GetModuleHandleW(nullptr)) {
  if (!image) return;
  auto made = icon_from_image(*image);
  if (!made) {
    error_ = made.error();
    return;
  }
  image_icon_ = *made;
  GroupName name;
  EnumResourceNamesW(module_, RT_GROUP_ICON, first_group, reinterpret_cast<LONG_PTR>(&name));
  if (!name.found) return;
  group_name_ = std::move(name.text);
  const wchar_t* group = group_name_.empty() ? MAKEINTRESOURCEW(name.id) : group_name_.c_str();
  HICON sample = load_group(module_, group, static_cast<int>(image->width));
  int width = 0;
  int height = 0;
  const auto pixels = icon_pixels(sample, &width, &height);
  if (sample) DestroyIcon(sample);
  if (width == static_cast<int>(image->width) && height == static_cast<int>(image->height) &&
      same_picture(pixels, *image)) {
    group_ = group;
  }
}

IconSet::~IconSet() {
  for (auto& [size, icon] : sized_) DestroyIcon(icon);
  if (image_icon_) DestroyIcon(image_icon_);
}

HICON IconSet::at(int size) {
  if (!group_ || size <= 0) return image_icon_;
  if (auto found = sized_.find(size); found != sized_.end()) return found->second;
  HICON icon = load_group(module_, group_, size);
  if (!icon) return image_icon_;
  sized_.emplace(size, icon);
  return icon;
}

}  // namespace brivon::platform::framework::win32
