#pragma once
// The application's icon in the sizes the shell asks for. Where the executable's first icon group
// shows the same picture as the configured image, each size is loaded from that group (Windows
// picks its nearest image, so the tray and title bars are drawn sharp at every DPI); otherwise
// every size is the image itself, which Windows scales.
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::win32 {

class IconSet {
 public:
  // `image`: the configured picture; none gives an empty set. `module`: where the icon group is
  // looked for (the executable when null).
  explicit IconSet(const std::optional<Image>& image, HMODULE module = nullptr);
  ~IconSet();
  IconSet(const IconSet&) = delete;
  IconSet& operator=(const IconSet&) = delete;

  // An icon `size` pixels square (the set keeps it); null for an empty set. An image that cannot
  // be made into an icon leaves the set empty, and `error` says why.
  [[nodiscard]] HICON at(int size);
  [[nodiscard]] bool empty() const { return !group_ && !image_icon_; }
  // Whether the sizes come from the executable's icon group.
  [[nodiscard]] bool from_resources() const { return group_ != nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  HMODULE module_ = nullptr;
  const wchar_t* group_ = nullptr;  // the group's name or MAKEINTRESOURCE id
  std::wstring group_name_;
  HICON image_icon_ = nullptr;
  std::map<int, HICON> sized_;
  std::string error_;
};

// The picture of `icon` as RGBA rows from the top, empty when it cannot be read.
[[nodiscard]] std::vector<std::uint8_t> icon_pixels(HICON icon, int* width = nullptr, int* height = nullptr);

// The small (SM_CXSMICON) and large (SM_CXICON) icon sizes at `dpi`.
[[nodiscard]] int small_icon_size(UINT dpi);
[[nodiscard]] int large_icon_size(UINT dpi);

}  // namespace brivon::platform::framework::win32
