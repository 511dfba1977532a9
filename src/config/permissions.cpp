#include "src/config/permissions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace brivon::config {
namespace {

constexpr std::array<std::string_view, 99> GRANTED_OPERATIONS = {
    // application information
    "app:name", "app:version", "app:identifier", "app:framework_version", "app:bundle_type",
    "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
    // start with Windows
    "autostart:enable", "autostart:disable", "autostart:is_enabled",
    // events
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // images
    "image:from_bytes", "image:from_path", "image:new", "image:rgba", "image:size",
    // link opener (bound by the opener scope)
    "opener:open_url",
    // resources
    "resources:close",
    // menus
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:remove",
    "menu:remove_at", "menu:get", "menu:items", "menu:popup", "menu:set_as_app_menu", "menu:set_as_window_menu",
    "menu:set_as_help_menu_for_nsapp", "menu:set_as_windows_menu_for_nsapp", "menu:text", "menu:set_text",
    "menu:is_enabled", "menu:set_enabled", "menu:is_checked", "menu:set_checked", "menu:set_accelerator",
    "menu:set_icon",
    // paths
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
    "path:basename", "path:is_absolute",
    // tray
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_with_as_template", "tray:set_menu", "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path",
    "tray:set_title", "tray:set_tooltip", "tray:set_visible",
    // web views
    "webview:get_all", "webview:toggle_devtools", "webview:position", "webview:size",
    // windows: queries, then the only four changes a page may make
    "window:get_all", "window:activity_name", "window:scene_identifier", "window:available_monitors",
    "window:current_monitor", "window:primary_monitor", "window:monitor_from_point", "window:cursor_position",
    "window:scale_factor", "window:title", "window:theme", "window:inner_position", "window:inner_size",
    "window:outer_position", "window:outer_size", "window:is_always_on_top", "window:is_closable",
    "window:is_decorated", "window:is_enabled", "window:is_focused", "window:is_fullscreen",
    "window:is_maximizable", "window:is_maximized", "window:is_minimizable", "window:is_minimized",
    "window:is_resizable", "window:is_visible", "window:hide", "window:minimize", "window:start_dragging",
    "window:toggle_maximize",
};

constexpr std::string_view OPEN_URL = "opener:open_url";

}  // namespace

bool OpenerScope::allows(std::string_view url) const {
  // Literal entries: a wildcard character in a configured value must never widen the scope.
  auto same = [url](const std::string& entry) { return entry == url; };
  return std::ranges::any_of(allow, same) && std::ranges::none_of(deny, same);
}

std::expected<void, std::string> PermissionSet::check(std::string_view operation, std::string_view window_label,
                                                      bool local_origin) const {
  if (auto found = allowed_.find(operation); found != allowed_.end()) {
    for (const Grant& grant : found->second) {
      if (grant.local_only && !local_origin) continue;
      if (std::ranges::find(grant.windows, window_label) != grant.windows.end()) return {};
    }
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", operation));
}

std::expected<void, std::string> PermissionSet::check_open_url(std::string_view url,
                                                               std::optional<std::string_view> with) const {
  if (scope_.allows(url)) return {};
  if (with) return std::unexpected(fmt::format("Not allowed to open url {} with {}", url, *with));
  return std::unexpected(fmt::format("Not allowed to open url {}", url));
}

std::span<const std::string_view> granted_operations() { return GRANTED_OPERATIONS; }

std::string product_page_url(std::string_view web_host) {
  return fmt::format("https://{}/software/brivon", web_host);
}

PermissionSet make_permission_set(std::string_view contact_email, std::string_view web_host) {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  for (std::string_view operation : GRANTED_OPERATIONS) {
    allowed[std::string(operation)].push_back(
        Grant{.windows = {"flyout", "main"}, .local_only = true, .opener_scope = operation == OPEN_URL});
  }
  OpenerScope scope{.allow = {fmt::format("mailto:{}", contact_email), product_page_url(web_host)}, .deny = {}};
  return PermissionSet(std::move(allowed), std::move(scope));
}

}  // namespace brivon::config
