#pragma once
// What the pages may call of the window framework: the compiled-in permission set (operation
// names "<area>:<operation>", granted to the windows "main" and "flyout" and their local pages)
// and the scope of the link opener.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/context.hpp"

namespace brivon::config {

struct Grant {
  std::vector<std::string> windows;  // window labels, matched exactly
  bool local_only = true;            // only pages served from the embedded assets
  bool opener_scope = false;         // the call is further bound by the OpenerScope
};

// URLs the link opener may open. Entries are literal URLs, compared character for character.
struct OpenerScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  [[nodiscard]] bool allows(std::string_view url) const;
};

class PermissionSet final : public platform::framework::PermissionChecker {
 public:
  PermissionSet(std::map<std::string, std::vector<Grant>, std::less<>> allowed, OpenerScope scope)
      : allowed_(std::move(allowed)), scope_(std::move(scope)) {}

  // Fails with "Command {} not allowed by ACL".
  [[nodiscard]] std::expected<void, std::string> check(std::string_view operation, std::string_view window_label,
                                                       bool local_origin) const override;
  // Fails with "Not allowed to open url {}" (+ " with {}" when a program was named).
  [[nodiscard]] std::expected<void, std::string> check_open_url(std::string_view url,
                                                                std::optional<std::string_view> with) const override;

  [[nodiscard]] const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
  [[nodiscard]] const OpenerScope& opener_scope() const { return scope_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  OpenerScope scope_;
};

// The operations granted to the pages, 99 names.
[[nodiscard]] std::span<const std::string_view> granted_operations();

// "https://<web host>/software/brivon".
[[nodiscard]] std::string product_page_url(std::string_view web_host);

// The program's set: every granted operation for "main" and "flyout", local pages only; the
// opener scope allows the contact mailto link and the product page.
[[nodiscard]] PermissionSet make_permission_set(std::string_view contact_email, std::string_view web_host);

}  // namespace brivon::config
