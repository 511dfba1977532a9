#include "src/commands.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "src/app_state.hpp"
#include "src/monitor/monitor.hpp"
#include "src/settings.hpp"
#include "src/support/json_writer.hpp"
#include "src/support/log.hpp"
#include "src/support/result.hpp"
#include "src/telemetry.hpp"
#include "src/update_notify.hpp"

namespace brivon::commands {

namespace fw = platform::framework;

namespace {

constexpr std::string_view TARGET = "brivon";

// The argument object of one call. Errors follow the framework's wording for a command's
// parameters: they name the key and the command, so a page's error line says what was wrong.
class Arguments {
 public:
  Arguments(std::string_view command, std::string_view json) : command_(command) {
    document_.Parse(json.data(), json.size());
    if (document_.HasParseError() || !document_.IsObject()) document_.SetObject();
  }

  [[nodiscard]] Result<std::string> string(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->IsString()) return std::unexpected(invalid_type(key, **value, "a string"));
    return std::string((*value)->GetString(), (*value)->GetStringLength());
  }

  [[nodiscard]] Result<bool> boolean(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->IsBool()) return std::unexpected(invalid_type(key, **value, "a boolean"));
    return (*value)->GetBool();
  }

  // A JSON integer from 0 to 65535; a fraction, an exponent form or a non-number is refused.
  [[nodiscard]] Result<std::uint16_t> u16(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    const rapidjson::Value& v = **value;
    if (v.IsUint64()) {
      if (v.GetUint64() <= UINT16_MAX) return static_cast<std::uint16_t>(v.GetUint64());
      return std::unexpected(invalid(key, fmt::format("invalid value: integer `{}`, expected u16", v.GetUint64())));
    }
    if (v.IsInt64()) {
      return std::unexpected(invalid(key, fmt::format("invalid value: integer `{}`, expected u16", v.GetInt64())));
    }
    return std::unexpected(invalid_type(key, v, "u16"));
  }

 private:
  [[nodiscard]] Result<const rapidjson::Value*> find(std::string_view key) const {
    const auto member = document_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
    if (member == document_.MemberEnd()) {
      return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return &member->value;
  }

  [[nodiscard]] std::string invalid(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
  }

  [[nodiscard]] std::string invalid_type(std::string_view key, const rapidjson::Value& found,
                                         std::string_view expected) const {
    return invalid(key, fmt::format("invalid type: {}, expected {}", describe(found), expected));
  }

  static std::string describe(const rapidjson::Value& v) {
    if (v.IsNull()) return "null";
    if (v.IsBool()) return fmt::format("boolean `{}`", v.GetBool());
    if (v.IsUint64()) return fmt::format("integer `{}`", v.GetUint64());
    if (v.IsInt64()) return fmt::format("integer `{}`", v.GetInt64());
    if (v.IsNumber()) {
      std::string text = fmt::format("{}", v.GetDouble());
      if (std::isfinite(v.GetDouble()) && text.find_first_of(".e") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    if (v.IsString()) return fmt::format("string {}", support::json_quote({v.GetString(), v.GetStringLength()}));
    if (v.IsArray()) return "sequence";
    return "map";
  }

  std::string_view command_;
  rapidjson::Document document_;
};

template <class T>
Result<std::shared_ptr<T>> managed(fw::App& app, std::string_view command, std::string_view field) {
  if (auto value = app.state<T>()) return value;
  return std::unexpected(fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command));
}

void reject(fw::Responder& responder, std::string_view error) { responder.reject(support::json_quote(error)); }

template <class T, class E>
bool failed(const std::expected<T, E>& input, fw::Responder& responder) {
  if (input) return false;
  reject(responder, input.error());
  return true;
}

// One reported operation around an AppState call: a trace while reports are on, "success" or
// "error" at the end ("abandoned" when an exception leaves the body), and a failure report
// without the error text.
template <class Body>
auto monitored(const telemetry::Telemetry& telemetry, std::string_view name, std::string_view operation,
               std::optional<std::string_view> backend, Body body) {
  auto guard = telemetry::open_operation(telemetry, name, operation);
  auto result = body();
  telemetry::finish_operation(std::move(guard), result ? telemetry::STATUS_SUCCESS : telemetry::STATUS_ERROR);
  if (!result) telemetry.report_failure(operation, backend, telemetry::MONITOR_OPERATION_FAILED);
  return result;
}

void answer_monitors(const Result<std::vector<monitor::Monitor>>& monitors, fw::Responder& responder) {
  if (!monitors) {
    reject(responder, monitors.error());
    return;
  }
  responder.resolve(monitor::serialize_monitors(*monitors));
}

void answer_settings(const Result<settings::Settings>& settings, fw::Responder& responder) {
  if (!settings) {
    reject(responder, settings.error());
    return;
  }
  responder.resolve(settings::settings_to_json(*settings));
}

using app_state::AppState;
using telemetry::Telemetry;

void list_monitors(fw::CommandCall& call, bool refresh) {
  const std::string_view command = call.name;
  auto state = managed<AppState>(call.app, command, "state");
  if (failed(state, call.responder)) return;
  auto reporting = managed<Telemetry>(call.app, command, "telemetry");
  if (failed(reporting, call.responder)) return;

  auto monitors = refresh ? monitored(**reporting, "monitor refresh", telemetry::OP_MONITOR_ENUMERATE, std::nullopt,
                                      [&] { return (*state)->refresh_monitors(); })
                          : monitored(**reporting, "monitor enumeration", telemetry::OP_MONITOR_ENUMERATE,
                                      std::nullopt, [&] { return (*state)->monitors(); });
  answer_monitors(monitors, call.responder);
}

void set_brightness(fw::CommandCall& call) {
  const std::string_view command = call.name;
  const Arguments args(command, call.arguments_json);
  auto id = args.string("monitorId");
  if (failed(id, call.responder)) return;
  auto value = args.u16("value");
  if (failed(value, call.responder)) return;
  auto state = managed<AppState>(call.app, command, "state");
  if (failed(state, call.responder)) return;
  auto reporting = managed<Telemetry>(call.app, command, "telemetry");
  if (failed(reporting, call.responder)) return;

  auto written = monitored(**reporting, "brightness write", telemetry::OP_BRIGHTNESS_WRITE, backend_tag(*id),
                           [&] { return (*state)->set_brightness(*id, *value); });
  if (failed(written, call.responder)) return;
  call.responder.resolve("null");
}

void get_brightness(fw::CommandCall& call) {
  const std::string_view command = call.name;
  const Arguments args(command, call.arguments_json);
  auto id = args.string("monitorId");
  if (failed(id, call.responder)) return;
  auto state = managed<AppState>(call.app, command, "state");
  if (failed(state, call.responder)) return;

  // Straight to the hardware: the pages' cache is neither read nor refreshed.
  auto brightness = (*state)->monitor_service().get_brightness(*id);
  if (failed(brightness, call.responder)) return;
  call.responder.resolve(fmt::format("{}", *brightness));
}

void get_settings(fw::CommandCall& call) {
  auto state = managed<AppState>(call.app, call.name, "state");
  if (failed(state, call.responder)) return;
  call.responder.resolve(settings::settings_to_json((*state)->settings_snapshot()));
}

void set_restore_on_startup(fw::CommandCall& call) {
  const std::string_view command = call.name;
  const Arguments args(command, call.arguments_json);
  auto enabled = args.boolean("enabled");
  if (failed(enabled, call.responder)) return;
  auto state = managed<AppState>(call.app, command, "state");
  if (failed(state, call.responder)) return;
  answer_settings((*state)->set_restore_on_startup(*enabled), call.responder);
}

void set_telemetry_enabled(fw::CommandCall& call) {
  const std::string_view command = call.name;
  const Arguments args(command, call.arguments_json);
  auto enabled = args.boolean("enabled");
  if (failed(enabled, call.responder)) return;
  auto state = managed<AppState>(call.app, command, "state");
  if (failed(state, call.responder)) return;
  auto reporting = managed<Telemetry>(call.app, command, "telemetry");
  if (failed(reporting, call.responder)) return;

  auto saved = (*state)->set_telemetry_enabled(*enabled);
  if (failed(saved, call.responder)) return;
  // Only a saved choice changes what the reporting paths do.
  (*reporting)->set_enabled(*enabled);
  if (auto sent = call.app.emit(TELEMETRY_CHANGED_EVENT, *enabled ? "true" : "false"); !sent) {
    log::warn(TARGET, "could not notify windows about telemetry preference: {}", sent.error());
  }
  call.responder.resolve(settings::settings_to_json(*saved));
}

void get_telemetry_config(fw::CommandCall& call) {
  auto reporting = managed<Telemetry>(call.app, call.name, "telemetry");
  if (failed(reporting, call.responder)) return;
  call.responder.resolve(telemetry::serialize_telemetry_config(telemetry::telemetry_config(**reporting)));
}

void get_available_update(fw::CommandCall& call) {
  auto updates = managed<update_check::UpdateState>(call.app, call.name, "state");
  if (failed(updates, call.responder)) return;
  call.responder.resolve(update_check::available_update_to_json((*updates)->available()));
}

using Handler = void (*)(fw::CommandCall&);

struct Command {
  std::string_view name;
  Handler handler;
};

constexpr Command COMMANDS[] = {
    {"list_monitors", [](fw::CommandCall& call) { list_monitors(call, false); }},
    {"get_brightness", get_brightness},
    {"set_brightness", set_brightness},
    {"get_settings", get_settings},
    {"set_restore_on_startup", set_restore_on_startup},
    {"get_telemetry_config", get_telemetry_config},
    {"set_telemetry_enabled", set_telemetry_enabled},
    {"get_available_update", get_available_update},
    {"refresh_monitors", [](fw::CommandCall& call) { list_monitors(call, true); }},
};

}  // namespace

std::optional<std::string_view> backend_tag(std::string_view monitor_id) {
  if (monitor_id.starts_with("ddc:")) return "ddc";
  if (monitor_id.starts_with("wmi:")) return "wmi";
  return std::nullopt;
}

bool dispatch_command(fw::CommandCall& call) {
  for (const auto& command : COMMANDS) {
    if (command.name != call.name) continue;
    try {
      command.handler(call);
    } catch (...) {
      // Nothing may unwind into the framework's loop. The page learns that the command itself
      // failed (a lock that was held is marked poisoned for later callers); the exception's own
      // text stays out of the answer, since nothing says it is fit for a page.
      reject(call.responder, fmt::format("command {} failed", command.name));
    }
    return true;
  }
  return false;
}

}  // namespace brivon::commands
