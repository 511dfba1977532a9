#pragma once
// The application state shared through the window framework: the settings (behind the settings
// lock, saved to settings.json after every change) and the monitor cache (behind its own lock),
// with the monitor service that reaches the hardware. Every operation answers a value or an
// error text and may be called from any thread; no operation holds both locks at once.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "src/monitor/monitor.hpp"
#include "src/settings.hpp"
#include "src/support/guarded.hpp"
#include "src/support/result.hpp"

namespace brivon::app_state {

class AppState {
 public:
  // When the loaded file was unreadable, the first save keeps its contents aside before it
  // replaces it.
  AppState(std::filesystem::path settings_path, std::unique_ptr<monitor::MonitorService> monitor_service,
           settings::LoadedSettings loaded);
  // The same over another file layer (tests); `files` must outlive the state.
  AppState(std::filesystem::path settings_path, std::unique_ptr<monitor::MonitorService> monitor_service,
           settings::LoadedSettings loaded, platform::files::FileSystem& files);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The cached monitor list; the first call (or the first after a failed one) enumerates while
  // holding the cache lock.
  [[nodiscard]] Result<std::vector<monitor::Monitor>> monitors();
  // Enumerates afresh and replaces the cache.
  [[nodiscard]] Result<std::vector<monitor::Monitor>> refresh_monitors();
  // Writes a brightness, checked against the cached maximum, then records it in the cache and in
  // the saved brightness map.
  [[nodiscard]] Status set_brightness(std::string_view monitor_id, std::uint16_t value);

  // The setters save the file every time and put the old value back when the save fails.
  [[nodiscard]] Result<settings::Settings> set_telemetry_enabled(bool enabled);
  [[nodiscard]] Result<settings::Settings> set_restore_on_startup(bool enabled);
  [[nodiscard]] Status set_last_update_toast_version(std::string_view version);

  // A copy of the current settings; never fails.
  [[nodiscard]] settings::Settings settings_snapshot();

  // Writes the saved brightness back to every present monitor, when the user asked for it, and
  // the cache follows each write that succeeded. Reports only through the log.
  void restore_startup_brightness();

  [[nodiscard]] const std::filesystem::path& settings_path() const { return settings_path_; }
  // The service itself, for the uncached read of get_brightness (no cache read or update).
  [[nodiscard]] monitor::MonitorService& monitor_service() { return *monitor_service_; }

 private:
  template <class Change>
  [[nodiscard]] Result<settings::Settings> change_setting(Change change);
  // Saves `settings` (the settings lock held), keeping an unreadable file's contents first.
  [[nodiscard]] Status save_locked(const settings::Settings& settings);
  // Sets the cached current brightness of a monitor after a write to it.
  void cache_written(std::string_view monitor_id, std::uint16_t value);

  std::filesystem::path settings_path_;
  std::unique_ptr<monitor::MonitorService> monitor_service_;
  platform::files::FileSystem& files_;
  support::Guarded<settings::Settings> settings_;
  // The file at settings_path_ could not be read or parsed at start and has not been kept aside
  // yet. Used only while the settings lock is held.
  bool keep_unreadable_file_ = false;
  support::Guarded<std::optional<std::vector<monitor::Monitor>>> monitor_cache_;
};

// One info line "Detected monitor: {} [{}] brightness {}/{}" per monitor, in order.
void log_detected_monitors(std::span<const monitor::Monitor> monitors);

// The (monitor id, value) pairs to write at start: every listed monitor with a saved value, in
// list order, the value capped at the monitor's maximum.
[[nodiscard]] std::vector<std::pair<std::string, std::uint16_t>> startup_restore_targets(
    std::span<const monitor::Monitor> monitors, const std::map<std::string, std::uint16_t>& brightness);

[[nodiscard]] std::vector<monitor::Monitor> copy_monitor_list(std::span<const monitor::Monitor> monitors);

}  // namespace brivon::app_state
