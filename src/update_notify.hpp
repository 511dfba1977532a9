#pragma once
// The newer release found by the update check, for the rest of the run: kept in UpdateState,
// announced to the pages with "brivon://update-available", answered to get_available_update,
// and shown as a toast once per version (the version of the last accepted toast is kept in the
// settings). Everything here runs on the update-check thread except UpdateState::available.
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"
#include "platform/toast.hpp"
#include "src/config/app_context.hpp"
#include "src/support/guarded.hpp"
#include "src/support/result.hpp"

namespace brivon::update_check {

inline constexpr std::string_view LOG_TARGET = "brivon::update_check";
inline constexpr std::string_view UPDATE_AVAILABLE_EVENT = "brivon://update-available";
// The application's identifier, which the process also takes as its AppUserModelID at start.
inline constexpr std::string_view TOAST_APP_ID = config::APP_IDENTIFIER;
inline constexpr std::string_view TOAST_TITLE = "Update available";
// The name and icon registered with the application id for the toast: the product's name and the
// application icon of the embedded pages, found by the prefix of its built name.
inline constexpr std::string_view TOAST_APP_NAME = "Brivon";
inline constexpr std::string_view APP_ICON_KEY_PREFIX = "/assets/app_icon";
// The toast document; "{}" stands for the XML-escaped version.
inline constexpr std::string_view UPDATE_TOAST_TEMPLATE =
    "<toast><visual><binding template=\"ToastGeneric\"><text>Update available</text>"
    "<text>Brivon {} is ready to download.</text></binding></visual></toast>";

struct AvailableUpdate {
  std::string version;   // canonical text of the feed's version
  std::string page_url;  // the feed's pageUrl exactly as received
  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

// Managed state: the update found in this run, if any. The lock's poisoned mark is ignored.
class UpdateState {
 public:
  void store(AvailableUpdate update);
  [[nodiscard]] std::optional<AvailableUpdate> available() const;

 private:
  mutable support::Guarded<std::optional<AvailableUpdate>> value_;
};

// {"version":"…","pageUrl":"…"}, compact.
[[nodiscard]] std::string serialize_available_update(const AvailableUpdate& update);
// "null" or the object: the answer of get_available_update.
[[nodiscard]] std::string available_update_to_json(const std::optional<AvailableUpdate>& update);

// Replaces & < > " ' by their entities, the ampersand first.
[[nodiscard]] std::string escape_xml_text(std::string_view text);

// Stores the update in UpdateState, then sends the event. Never fails towards its caller.
void publish_available_update(platform::framework::App& app, const AvailableUpdate& update);

// Shows the toast unless the saved last toast version is this version, and saves the version
// once the system accepted the toast. Never fails towards its caller.
void toast_update_once(platform::framework::App& app, const AvailableUpdate& update);
void toast_update_once(platform::framework::App& app, const AvailableUpdate& update, platform::Toast& toast);

// The toast for a version; the error is the system's error text.
// The application icon as PNG bytes; empty when the program was built without its pages.
[[nodiscard]] std::vector<std::uint8_t> application_icon_png();

[[nodiscard]] Status show_update_toast(std::string_view version);
[[nodiscard]] Status show_update_toast(std::string_view version, platform::Toast& toast);

}  // namespace brivon::update_check
