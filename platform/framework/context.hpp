#pragma once
// What the window framework is built from: the compiled-in application configuration, the window
// definitions, the default window icon, the page permissions and the asset provider. The program
// fills these records (src/config); the framework only reads them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

namespace brivon::platform::framework {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One window definition. Sizes are logical pixels (multiplied by the display's scale factor).
struct WindowSettings {
  std::string label;
  std::string page;  // an application page of the asset set, as "index.html"
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool create_at_start = true;
  bool focus = true;       // takes the focus when created
  bool focusable = true;   // can take the focus
  bool transparent = false;
  bool maximized = false;
  bool fullscreen = false;
  bool drag_drop = true;   // file drag-and-drop handled by the framework
  bool zoom_hotkeys = false;
  bool autofill = true;
  bool javascript = true;
  bool incognito = false;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool global_script_object = false;
  std::string front_end_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
};

struct PackageIdentity {
  std::string name;
  std::uint64_t version_major = 0;
  std::uint64_t version_minor = 0;
  std::uint64_t version_patch = 0;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string short_name;
};

// An RGBA image, rows from the top, 4 bytes a pixel. The pixels live in read-only data.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decides which framework operations a page may call and which URLs the link opener may open.
// Errors are the texts the page's call fails with.
class PermissionChecker {
 public:
  virtual ~PermissionChecker() = default;
  // `operation`: the operation's name; `window_label`: the calling window; `local_origin`: whether
  // the page was served from the program's own embedded assets.
  [[nodiscard]] virtual std::expected<void, std::string> check(std::string_view operation, std::string_view window_label,
                                     bool local_origin) const = 0;
  // Whether the link opener may open `url` (with the named program, when there is one).
  [[nodiscard]] virtual std::expected<void, std::string> check_open_url(std::string_view url, std::optional<std::string_view> with) const = 0;
};

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// The front-end files, by key with a leading "/" (as "/index.html").
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  [[nodiscard]] virtual std::optional<Asset> get(std::string_view key) const = 0;
  [[nodiscard]] virtual std::vector<std::string> list() const = 0;
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageIdentity package;
  std::optional<Image> default_window_icon;
  std::shared_ptr<const PermissionChecker> permissions;
  std::shared_ptr<const AssetProvider> assets;
};

}  // namespace brivon::platform::framework
