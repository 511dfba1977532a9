#pragma once
// The WMI back end: built-in panels through the brightness classes of ROOT\WMI. Each request runs
// on a "brivon-wmi" worker thread of its own, which opens its own connection, does its queries
// (and for a write the method call), releases everything and ends; the requesting thread waits
// for it. Brightness is a percentage (maximum 100). Ids come without the "wmi:" prefix. The module
// writes no log lines: every failure is answered as a MonitorError.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/wmi_client.hpp"
#include "src/monitor/monitor.hpp"

namespace brivon::monitor::wmi {

inline constexpr std::string_view WMI_NAMESPACE = "ROOT\\WMI";
inline constexpr std::string_view BRIGHTNESS_QUERY =
    "SELECT InstanceName, Active, CurrentBrightness, Level FROM WmiMonitorBrightness";
inline constexpr std::string_view MONITOR_ID_QUERY =
    "SELECT InstanceName, Active, UserFriendlyName FROM WmiMonitorID WHERE Active = TRUE";
inline constexpr std::string_view METHODS_QUERY = "SELECT __Path, InstanceName FROM WmiMonitorBrightnessMethods";
inline constexpr std::string_view METHODS_CLASS = "WmiMonitorBrightnessMethods";
inline constexpr std::string_view SET_BRIGHTNESS_METHOD = "WmiSetBrightness";
// WBEM_E_NOT_SUPPORTED: the answer of the WmiMonitorBrightness query on a machine without a
// brightness provider (a desktop PC), which has no built-in panel.
inline constexpr std::uint32_t WBEM_NOT_SUPPORTED = 0x8004100C;

// Row records; each field is read by its WMI property name (given beside it) and is required.
struct WmiMonitorBrightness {
  std::string instance_name;          // InstanceName
  bool active = false;                // Active
  std::uint8_t current_brightness = 0;  // CurrentBrightness
  std::vector<std::uint8_t> level;    // Level: the supported percentages, in WMI's order
};

struct WmiMonitorID {
  std::string instance_name;                    // InstanceName
  bool active = false;                          // Active
  std::vector<std::uint16_t> user_friendly_name;  // UserFriendlyName: UTF-16, zero-padded; null reads as empty
};

struct WmiMonitorBrightnessMethods {
  std::string path;           // __Path
  std::string instance_name;  // InstanceName
};

// The input of WmiSetBrightness.
struct SetBrightnessInput {
  std::uint32_t timeout = 0;    // Timeout
  std::uint8_t brightness = 0;  // Brightness
};

[[nodiscard]] platform::WmiResult<WmiMonitorBrightness> read_wmi_brightness_row(const platform::WmiRow& row);
[[nodiscard]] platform::WmiResult<WmiMonitorID> read_wmi_monitor_id_row(const platform::WmiRow& row);
[[nodiscard]] platform::WmiResult<WmiMonitorBrightnessMethods> read_wmi_brightness_methods_row(
    const platform::WmiRow& row);
[[nodiscard]] std::vector<platform::WmiInputField> write_set_brightness_input(const SetBrightnessInput& input);

// short_id of the instance name, trimmed and lower-cased.
[[nodiscard]] std::string wmi_monitor_id(std::string_view instance_name);

// The code units up to the first 0, decoded and trimmed; none when nothing is left.
[[nodiscard]] std::optional<std::string> decode_user_friendly_name(std::span<const std::uint16_t> units);

// The supported level nearest to the percent; of two equally near, the lower. `levels` is not empty.
[[nodiscard]] std::uint8_t choose_level(std::span<const std::uint8_t> levels, std::uint16_t percent);

// The record of an active brightness row with levels, named after its first matching ID row.
[[nodiscard]] std::optional<Monitor> wmi_monitor_from_row(const WmiMonitorBrightness& row,
                                                          std::span<const WmiMonitorID> ids);
[[nodiscard]] const WmiMonitorBrightness* find_brightness_row(std::span<const WmiMonitorBrightness> rows,
                                                              std::string_view id);
[[nodiscard]] const WmiMonitorBrightnessMethods* find_methods_row(std::span<const WmiMonitorBrightnessMethods> rows,
                                                                  std::string_view instance_name);

// A connection to ROOT\WMI for one request, released exactly once when the object goes away.
class WmiSession {
 public:
  WmiSession(platform::WmiClient& client, platform::WmiConnection connection)
      : client_(&client), connection_(connection) {}
  WmiSession(WmiSession&& other) noexcept;
  WmiSession& operator=(WmiSession&&) = delete;
  WmiSession(const WmiSession&) = delete;
  WmiSession& operator=(const WmiSession&) = delete;
  ~WmiSession();

  [[nodiscard]] platform::WmiClient& client() const { return *client_; }
  [[nodiscard]] platform::WmiConnection connection() const { return connection_; }

 private:
  platform::WmiClient* client_;
  platform::WmiConnection connection_;
};

// Initialises COM on the calling thread and connects to ROOT\WMI.
[[nodiscard]] MonitorResult<WmiSession> connect_wmi(platform::WmiClient& client);

// Worker bodies: they run on the worker thread.
[[nodiscard]] MonitorResult<std::vector<Monitor>> query_wmi_monitors(platform::WmiClient& client);
[[nodiscard]] MonitorResult<std::uint16_t> query_wmi_brightness(platform::WmiClient& client, const std::string& id);
[[nodiscard]] MonitorResult<void> apply_wmi_brightness(platform::WmiClient& client, const std::string& id,
                                                       std::uint16_t percent);

// Starts a thread running the work; throws std::system_error when no thread can be started.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;
[[nodiscard]] ThreadStarter default_thread_starter();

[[nodiscard]] MonitorResult<std::vector<Monitor>> list_wmi_monitors(platform::WmiClient& client,
                                                                    const ThreadStarter& start);
[[nodiscard]] MonitorResult<std::uint16_t> get_wmi_brightness(platform::WmiClient& client, std::string_view id,
                                                              const ThreadStarter& start);
[[nodiscard]] MonitorResult<void> set_wmi_brightness(platform::WmiClient& client, std::string_view id,
                                                     std::uint16_t percent, const ThreadStarter& start);

// The back end as the dispatch sees it.
class WmiBackend final : public Backend {
 public:
  explicit WmiBackend(platform::WmiClient& client, ThreadStarter start = default_thread_starter())
      : client_(client), start_(std::move(start)) {}
  [[nodiscard]] MonitorResult<std::vector<Monitor>> list() override { return list_wmi_monitors(client_, start_); }
  [[nodiscard]] MonitorResult<std::uint16_t> get_brightness(std::string_view id) override {
    return get_wmi_brightness(client_, id, start_);
  }
  [[nodiscard]] MonitorResult<void> set_brightness(std::string_view id, std::uint16_t value) override {
    return set_wmi_brightness(client_, id, value, start_);
  }

 private:
  platform::WmiClient& client_;
  ThreadStarter start_;
};

}  // namespace brivon::monitor::wmi
