#include <regex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/config/permissions.hpp"

namespace brivon::config {
namespace {

const PermissionSet& permissions() {
  static const PermissionSet set = make_permission_set("support@kelpwork.com", "kelpwork.com");
  return set;
}

TEST(PermissionSet, GrantsNinetyNineDistinctOperationsOfTheKnownAreas) {
  const auto operations = granted_operations();
  const std::set<std::string_view> distinct(operations.begin(), operations.end());
  EXPECT_EQ(operations.size(), 99u);
  EXPECT_EQ(distinct.size(), operations.size());
  const std::regex form("(app|autostart|event|image|menu|opener|path|resources|tray|webview|window):[a-z]+(_[a-z]+)*");
  for (std::string_view operation : operations) {
    EXPECT_TRUE(std::regex_match(std::string(operation), form)) << operation;
  }
  EXPECT_EQ(permissions().allowed().size(), 99u);
}

struct AclCase {
  std::string_view operation;
  std::string_view window;
  bool local;
  bool allowed;
};

TEST(PermissionSet, ChecksOperationWindowAndOrigin) {
  const AclCase cases[] = {
      // what the pages call, from both windows
      {"event:listen", "main", true, true},
      {"event:unlisten", "flyout", true, true},
      {"event:emit", "main", true, true},
      {"app:version", "flyout", true, true},
      {"app:name", "main", true, true},
      {"app:identifier", "main", true, true},
      {"window:hide", "main", true, true},
      {"window:minimize", "flyout", true, true},
      {"window:is_visible", "flyout", true, true},
      {"window:start_dragging", "main", true, true},
      {"window:toggle_maximize", "main", true, true},
      {"window:outer_size", "main", true, true},
      {"window:scale_factor", "flyout", true, true},
      {"autostart:enable", "main", true, true},
      {"autostart:disable", "main", true, true},
      {"autostart:is_enabled", "main", true, true},
      {"opener:open_url", "main", true, true},
      // changes to a window beyond hide, minimize, dragging and the maximize toggle
      {"window:show", "main", true, false},
      {"window:close", "flyout", true, false},
      {"window:set_focus", "main", true, false},
      {"window:destroy", "main", true, false},
      {"window:set_size", "main", true, false},
      {"window:maximize", "main", true, false},
      {"window:unminimize", "main", true, false},
      {"window:set_title", "main", true, false},
      {"window:set_always_on_top", "flyout", true, false},
      {"window:create", "main", true, false},
      {"webview:create_webview", "main", true, false},
      {"opener:open_path", "main", true, false},
      {"opener:reveal_item_in_dir", "main", true, false},
      {"log:log", "main", true, false},
      {"app:tauri_version", "main", true, false},
      {"list_monitors", "main", true, false},  // the program's own commands never come through here
      // exact names only
      {"window:Hide", "main", true, false},
      {"window:hide ", "main", true, false},
      {"window:", "main", true, false},
      {"", "main", true, false},
      // another window, or a page that is not the program's own
      {"window:hide", "settings", true, false},
      {"window:hide", "Main", true, false},
      {"window:hide", "", true, false},
      {"window:hide", "main*", true, false},
      {"window:hide", "main", false, false},
      {"app:version", "flyout", false, false},
  };
  for (const AclCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {} (local: {})", c.operation, c.window, c.local));
    const auto result = permissions().check(c.operation, c.window, c.local);
    EXPECT_EQ(result.has_value(), c.allowed);
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), fmt::format("Command {} not allowed by ACL", c.operation));
    }
  }
}

TEST(OpenerScope, OpensOnlyTheTwoExactUrls) {
  struct UrlCase {
    std::string_view url;
    bool allowed;
  };
  const UrlCase cases[] = {
      {"mailto:support@kelpwork.com", true},
      {"https://kelpwork.com/software/brivon", true},
      {"https://kelpwork.com/software/brivon/", false},
      {"https://kelpwork.com/software/brivon?ref=app", false},
      {"https://kelpwork.com/software/brivon#download", false},
      {"https://kelpwork.com/software/Brivon", false},
      {"https://KELPWORK.COM/software/brivon", false},
      {"http://kelpwork.com/software/brivon", false},
      {"https://kelpwork.com/software/brivon-2", false},
      {"https://kelpwork.com/software/brivon/../../evil", false},
      {"https://kelpwork.com", false},
      {"https://evil.example/software/brivon", false},
      {"mailto:SUPPORT@kelpwork.com", false},
      {"mailto:support@kelpwork.com?subject=hi", false},
      {" https://kelpwork.com/software/brivon", false},
      {"", false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    const auto result = permissions().check_open_url(c.url, std::nullopt);
    EXPECT_EQ(result.has_value(), c.allowed);
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), fmt::format("Not allowed to open url {}", c.url));
    }
  }
}

TEST(OpenerScope, NamesTheProgramInTheRefusal) {
  EXPECT_EQ(permissions().check_open_url("https://example.com", "firefox").error(),
            "Not allowed to open url https://example.com with firefox");
  EXPECT_TRUE(permissions().check_open_url("https://kelpwork.com/software/brivon", "firefox").has_value());
}

TEST(OpenerScope, EntriesAreLiteralNotPatterns) {
  const OpenerScope scope{.allow = {"https://kelpwork.com/*"}, .deny = {}};
  EXPECT_FALSE(scope.allows("https://kelpwork.com/anything"));
  EXPECT_TRUE(scope.allows("https://kelpwork.com/*"));
}

TEST(PermissionSet, EveryGrantIsForBothWindowsAndLocalPagesOnly) {
  for (const auto& [operation, grants] : permissions().allowed()) {
    SCOPED_TRACE(operation);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"flyout", "main"}));
    EXPECT_TRUE(grants[0].local_only);
    EXPECT_EQ(grants[0].opener_scope, operation == "opener:open_url");
  }
  EXPECT_EQ(permissions().opener_scope().allow,
            (std::vector<std::string>{"mailto:support@kelpwork.com", "https://kelpwork.com/software/brivon"}));
  EXPECT_TRUE(permissions().opener_scope().deny.empty());
}

}  // namespace
}  // namespace brivon::config
