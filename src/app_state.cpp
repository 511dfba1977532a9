#include "src/app_state.hpp"

#include <algorithm>

#include "src/support/log.hpp"

namespace brivon::app_state {
namespace {

constexpr std::string_view LOG_TARGET = "brivon::app_state";
constexpr std::string_view CACHE_POISONED = "monitor cache lock is poisoned";
constexpr std::string_view SETTINGS_POISONED = "settings lock is poisoned";

std::string_view backend_label(std::string_view id) {
  const auto prefix = id.substr(0, 4);
  if (prefix == monitor::WMI_PREFIX) return "WMI";
  if (prefix == monitor::DDC_PREFIX) return "DDC/CI";
  return "unknown backend";
}

}  // namespace

AppState::AppState(std::filesystem::path settings_path, std::unique_ptr<monitor::MonitorService> monitor_service,
                   settings::LoadedSettings loaded)
    : AppState(std::move(settings_path), std::move(monitor_service), std::move(loaded),
               platform::files::system_file_system()) {}

AppState::AppState(std::filesystem::path settings_path, std::unique_ptr<monitor::MonitorService> monitor_service,
                   settings::LoadedSettings loaded, platform::files::FileSystem& files)
    : settings_path_(std::move(settings_path)),
      monitor_service_(std::move(monitor_service)),
      files_(files),
      settings_(std::move(loaded.settings)),
      keep_unreadable_file_(loaded.unreadable) {}

Result<std::vector<monitor::Monitor>> AppState::monitors() {
  auto cache = monitor_cache_.lock();
  if (cache.poisoned()) {
    return std::unexpected(std::string(CACHE_POISONED));
  }
  if (cache->has_value()) {
    return copy_monitor_list(**cache);
  }
  // Enumerating under the lock keeps two first callers from probing the hardware at once.
  auto listed = monitor_service_->list_monitors();
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  log::info(LOG_TARGET, "detected {} supported monitor(s)", listed->size());
  log_detected_monitors(*listed);
  *cache = copy_monitor_list(*listed);
  return std::move(*listed);
}

Result<std::vector<monitor::Monitor>> AppState::refresh_monitors() {
  auto listed = monitor_service_->list_monitors();
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  log::info(LOG_TARGET, "monitor refresh detected {} supported monitor(s)", listed->size());
  log_detected_monitors(*listed);
  auto cache = monitor_cache_.lock();
  if (cache.poisoned()) {
    return std::unexpected(std::string(CACHE_POISONED));
  }
  *cache = copy_monitor_list(*listed);
  return std::move(*listed);
}

Status AppState::set_brightness(std::string_view monitor_id, std::uint16_t value) {
  auto listed = monitors();
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  const auto found = std::find_if(listed->begin(), listed->end(),
                                  [&](const monitor::Monitor& m) { return m.id == monitor_id; });
  // An id the cache does not know goes to the back end unchecked: it decides (not found, ...).
  if (found != listed->end() && value > found->max_brightness) {
    return std::unexpected(monitor::MonitorError::out_of_range(value, found->max_brightness).fmt());
  }
  if (auto written = monitor_service_->set_brightness(monitor_id, value); !written) {
    return written;
  }
  cache_written(monitor_id, value);
  auto settings = settings_.lock();
  if (settings.poisoned()) {
    return std::unexpected(std::string(SETTINGS_POISONED));
  }
  settings->brightness.insert_or_assign(std::string(monitor_id), value);
  // On failure the entry stays in memory; the next successful save of any setting writes it.
  return save_locked(*settings);
}

void AppState::cache_written(std::string_view monitor_id, std::uint16_t value) {
  // The write happened, so the cache follows it even on a poisoned lock.
  auto cache = monitor_cache_.lock();
  if (!cache->has_value()) return;
  auto& list = **cache;
  const auto cached =
      std::find_if(list.begin(), list.end(), [&](const monitor::Monitor& m) { return m.id == monitor_id; });
  if (cached != list.end()) {
    cached->current_brightness = value;
  }
}

Status AppState::save_locked(const settings::Settings& settings) {
  if (keep_unreadable_file_) {
    // Until its contents are kept elsewhere, the file the user may still want back is not replaced.
    if (auto kept = settings::keep_unreadable_file(settings_path_, files_); !kept) {
      return std::unexpected(kept.error().fmt());
    }
    keep_unreadable_file_ = false;
  }
  if (auto saved = settings::Settings::save(settings_path_, settings, files_); !saved) {
    return std::unexpected(saved.error().fmt());
  }
  return {};
}

template <class Change>
Result<settings::Settings> AppState::change_setting(Change change) {
  auto settings = settings_.lock();
  if (settings.poisoned()) {
    return std::unexpected(std::string(SETTINGS_POISONED));
  }
  auto undo = change(*settings);
  if (auto saved = save_locked(*settings); !saved) {
    undo(*settings);
    return std::unexpected(std::move(saved.error()));
  }
  return *settings;
}

Result<settings::Settings> AppState::set_telemetry_enabled(bool enabled) {
  return change_setting([enabled](settings::Settings& s) {
    return [old = std::exchange(s.telemetry_enabled, enabled)](settings::Settings& t) { t.telemetry_enabled = old; };
  });
}

Result<settings::Settings> AppState::set_restore_on_startup(bool enabled) {
  return change_setting([enabled](settings::Settings& s) {
    return [old = std::exchange(s.restore_on_startup, enabled)](settings::Settings& t) { t.restore_on_startup = old; };
  });
}

Status AppState::set_last_update_toast_version(std::string_view version) {
  auto changed = change_setting([version](settings::Settings& s) {
    return [old = std::exchange(s.last_update_toast_version, std::string(version))](settings::Settings& t) {
      t.last_update_toast_version = old;
    };
  });
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  return {};
}

settings::Settings AppState::settings_snapshot() {
  auto settings = settings_.lock();
  return *settings;
}

void AppState::restore_startup_brightness() {
  const auto snapshot = settings_snapshot();
  if (!snapshot.restore_on_startup) {
    log::info(LOG_TARGET, "startup brightness restoration is disabled");
    return;
  }
  auto listed = monitors();
  if (!listed) {
    log::warn(LOG_TARGET, "startup monitor enumeration failed: {}", listed.error());
    return;
  }
  const auto targets = startup_restore_targets(*listed, snapshot.brightness);
  log::info(LOG_TARGET, "restoring saved brightness for {} monitor(s)", targets.size());
  for (const auto& [id, value] : targets) {
    if (auto written = monitor_service_->set_brightness(id, value); !written) {
      log::warn(LOG_TARGET, "could not restore brightness for {}: {}", id, written.error());
    } else {
      // As after a slider's write: the pages' list shows the level the monitor now has.
      cache_written(id, value);
    }
  }
}

void log_detected_monitors(std::span<const monitor::Monitor> monitors) {
  for (const auto& m : monitors) {
    log::info(LOG_TARGET, "Detected monitor: {} [{}] brightness {}/{}", m.name, backend_label(m.id),
              m.current_brightness, m.max_brightness);
  }
}

std::vector<std::pair<std::string, std::uint16_t>> startup_restore_targets(
    std::span<const monitor::Monitor> monitors, const std::map<std::string, std::uint16_t>& brightness) {
  std::vector<std::pair<std::string, std::uint16_t>> targets;
  for (const auto& m : monitors) {
    if (const auto saved = brightness.find(m.id); saved != brightness.end()) {
      targets.emplace_back(m.id, std::min(saved->second, m.max_brightness));
    }
  }
  return targets;
}

std::vector<monitor::Monitor> copy_monitor_list(std::span<const monitor::Monitor> monitors) {
  return {monitors.begin(), monitors.end()};
}

}  // namespace brivon::app_state
