#include "src/monitor/monitor.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "src/support/json_writer.hpp"
#include "src/support/log.hpp"

namespace brivon::monitor {
namespace {

constexpr std::string_view LOG_TARGET = "brivon::monitor";

void write_monitor(support::JsonWriter& out, const Monitor& m) {
  out.begin_object()
      .key("id").string(m.id)
      .key("name").string(m.name)
      .key("currentBrightness").number(m.current_brightness)
      .key("maxBrightness").number(m.max_brightness)
      .end_object();
}

struct Route {
  Backend* backend;
  std::string_view rest;
};

// The prefix alone selects the back end, compared byte for byte; at least one byte must follow.
MonitorResult<Route> route(const Backends& backends, std::string_view id) {
  if (id.size() > DDC_PREFIX.size() && id.starts_with(DDC_PREFIX)) {
    return Route{&backends.ddc, id.substr(DDC_PREFIX.size())};
  }
  if (id.size() > WMI_PREFIX.size() && id.starts_with(WMI_PREFIX)) {
    return Route{&backends.wmi, id.substr(WMI_PREFIX.size())};
  }
  return std::unexpected(MonitorError::invalid_id(std::string(id)));
}

void add_prefix(std::vector<Monitor>& monitors, std::string_view prefix) {
  for (Monitor& m : monitors) {
    m.id.insert(0, prefix);
  }
}

}  // namespace

std::string Monitor::serialize() const {
  support::JsonWriter out;
  write_monitor(out, *this);
  return out.take();
}

std::string serialize_monitors(std::span<const Monitor> monitors) {
  support::JsonWriter out;
  out.begin_array();
  for (const Monitor& m : monitors) {
    write_monitor(out, m);
  }
  out.end_array();
  return out.take();
}

std::string MonitorError::fmt() const {
  struct Format {
    std::string operator()(const BrightnessOutOfRange& e) const {
      return fmt::format("brightness {} exceeds monitor maximum {}", e.value, e.max);
    }
    std::string operator()(const NotFound& e) const { return fmt::format("monitor not found: {}", e.id); }
    std::string operator()(const InvalidId& e) const { return fmt::format("invalid monitor id: {}", e.id); }
    std::string operator()(const WindowsCall& e) const {
      return fmt::format("Windows monitor operation failed: {}", e.detail);
    }
  };
  return std::visit(Format{}, kind_);
}

std::string short_id(std::string_view identifying_text) {
  const auto digest = support::sha256(identifying_text);
  return hex_lower(std::span<const std::uint8_t>(digest.data(), 8));
}

std::vector<std::string> make_ids_unique(std::vector<std::string> ids) {
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(ids.size());
  for (std::string& id : ids) {
    const std::size_t count = ++seen[id];
    if (count > 1) {
      id = fmt::format("{}-{}", id, count);
    }
  }
  return ids;
}

MonitorResult<std::vector<Monitor>> list_monitors(const Backends& backends) {
  auto wmi = backends.wmi.list();
  auto ddc = backends.ddc.list();
  if (!wmi && !ddc) {
    return std::unexpected(MonitorError::windows_call(
        fmt::format("WMI backend: {}; DDC backend: {}", wmi.error().fmt(), ddc.error().fmt())));
  }
  std::vector<Monitor> result;
  if (wmi) {
    add_prefix(*wmi, WMI_PREFIX);
    result = std::move(*wmi);
  } else {
    log::warn(LOG_TARGET, "WMI monitor enumeration failed: {}", wmi.error().fmt());
  }
  if (ddc) {
    add_prefix(*ddc, DDC_PREFIX);
    result.insert(result.end(), std::make_move_iterator(ddc->begin()), std::make_move_iterator(ddc->end()));
  } else {
    log::warn(LOG_TARGET, "DDC monitor enumeration failed: {}", ddc.error().fmt());
  }
  return result;
}

MonitorResult<std::uint16_t> get_brightness(const Backends& backends, std::string_view id) {
  const auto r = route(backends, id);
  if (!r) {
    return std::unexpected(r.error());
  }
  return r->backend->get_brightness(r->rest);
}

MonitorResult<void> set_brightness(const Backends& backends, std::string_view id, std::uint16_t value) {
  const auto r = route(backends, id);
  if (!r) {
    return std::unexpected(r.error());
  }
  return r->backend->set_brightness(r->rest, value);
}

Result<std::vector<Monitor>> SystemMonitorService::list_monitors() {
  auto listed = monitor::list_monitors();
  if (!listed) {
    return std::unexpected(listed.error().fmt());
  }
  return std::move(*listed);
}

Result<std::uint16_t> SystemMonitorService::get_brightness(std::string_view id) {
  const auto value = monitor::get_brightness(id);
  if (!value) {
    return std::unexpected(value.error().fmt());
  }
  return *value;
}

Status SystemMonitorService::set_brightness(std::string_view id, std::uint16_t value) {
  const auto done = monitor::set_brightness(id, value);
  if (!done) {
    return std::unexpected(done.error().fmt());
  }
  return {};
}

}  // namespace brivon::monitor
