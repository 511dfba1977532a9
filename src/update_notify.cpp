#include "src/update_notify.hpp"

#include <fmt/format.h>

#include "src/app_state.hpp"
#include "src/config/assets.hpp"
#include "src/support/json_writer.hpp"
#include "src/support/log.hpp"
#include "src/support/system_error.hpp"
#include "src/telemetry.hpp"

namespace brivon::update_check {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

void report_unexpected(platform::framework::App& app) {
  if (const auto reporting = app.state<telemetry::Telemetry>()) {
    reporting->report_failure(telemetry::OP_UPDATE_CHECK, std::nullopt, telemetry::UPDATE_CHECK_FAILED);
  }
}

}  // namespace

void UpdateState::store(AvailableUpdate update) {
  auto held = value_.lock();
  *held = std::move(update);
}

std::optional<AvailableUpdate> UpdateState::available() const {
  auto held = value_.lock();
  return *held;
}

std::string serialize_available_update(const AvailableUpdate& update) {
  support::JsonWriter writer;
  writer.begin_object().key("version").string(update.version).key("pageUrl").string(update.page_url).end_object();
  return writer.take();
}

std::string available_update_to_json(const std::optional<AvailableUpdate>& update) {
  return update ? serialize_available_update(*update) : std::string("null");
}

std::string escape_xml_text(std::string_view text) {
  std::string out(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  replace_all(out, "'", "&apos;");
  return out;
}

void publish_available_update(platform::framework::App& app, const AvailableUpdate& update) {
  // Stored before the event goes out, so a page reacting to it finds the value; the lock is
  // not held across the emission.
  if (const auto state = app.state<UpdateState>()) {
    state->store(update);
  }
  if (auto sent = app.emit(UPDATE_AVAILABLE_EVENT, serialize_available_update(update)); !sent) {
    log::warn(LOG_TARGET, "could not notify frontend about available update: {}", sent.error());
    report_unexpected(app);
  }
}

void toast_update_once(platform::framework::App& app, const AvailableUpdate& update) {
  toast_update_once(app, update, *platform::system_toast());
}

void toast_update_once(platform::framework::App& app, const AvailableUpdate& update, platform::Toast& toast) {
  const auto state = app.state<app_state::AppState>();
  if (!state) return;
  const auto last = state->settings_snapshot().last_update_toast_version;
  if (last && *last == update.version) return;

  if (auto shown = show_update_toast(update.version, toast); !shown) {
    // Nothing is saved, so the next start tries again.
    log::info(LOG_TARGET, "Windows update toast unavailable: {}", shown.error());
    return;
  }
  if (auto saved = state->set_last_update_toast_version(update.version); !saved) {
    log::warn(LOG_TARGET, "could not persist update toast version: {}", saved.error());
    report_unexpected(app);
  }
}

std::vector<std::uint8_t> application_icon_png() {
  const config::EmbeddedAssetProvider assets(config::compiled_asset_set());
  for (const auto& key : assets.list()) {
    if (key.starts_with(APP_ICON_KEY_PREFIX) && key.ends_with(".png")) {
      if (auto png = assets.decoded(key)) return std::move(*png);
    }
  }
  return {};
}

Status show_update_toast(std::string_view version) { return show_update_toast(version, *platform::system_toast()); }

Status show_update_toast(std::string_view version, platform::Toast& toast) {
  platform::ToastContent content{
      .app_id = std::string(TOAST_APP_ID),
      .document = fmt::format(fmt::runtime(UPDATE_TOAST_TEMPLATE), escape_xml_text(version)),
      .title = std::string(TOAST_TITLE),
      .text = fmt::format("Brivon {} is ready to download.", version),
      .app_name = std::string(TOAST_APP_NAME),
      .icon_png = application_icon_png(),
  };
  auto shown = toast.show(content);
  if (!shown) {
    const auto& failure = shown.error();
    return std::unexpected(failure.hresult ? support::windows_error_text(*failure.hresult) : failure.message);
  }
  return {};
}

}  // namespace brivon::update_check
