#pragma once
// The simulated display hardware that the Linux build runs on. It answers both platform seams,
// DisplayConfig (displays, physical monitors, VCP 0x10) and WmiClient (the brightness classes of
// ROOT\WMI for built-in panels), the way Windows and real monitors answer them: handles that must
// be opened and destroyed, error codes of the real API, and DDC/CI timing of tens of milliseconds
// per VCP read or write. Brightness values are kept in a small state file so that they survive a
// restart, as hardware keeps them. Safe to call from several threads at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/wmi_client.hpp"

namespace brivon::platform::simulated {

struct SimulatedMonitor {
  std::u16string description;
  std::uint32_t current = 0;
  std::uint32_t maximum = 100;
  // When set, every VCP read and write fails with this code (DDC/CI switched off in the monitor).
  std::optional<std::uint32_t> vcp_error;
};

struct SimulatedDisplay {
  std::u16string adapter;         // \\.\DISPLAY1
  std::u16string interface_path;  // DeviceID under EDD_GET_DEVICE_INTERFACE_NAME
  std::u16string device_string;
  // When set, GetMonitorInfoW fails with this code (a display whose driver answers nothing).
  std::optional<std::uint32_t> monitor_info_error;
  Rect rect;
  std::vector<SimulatedMonitor> monitors;
};

struct SimulatedPanel {
  std::string instance_name;
  bool active = true;
  std::uint8_t current = 0;
  std::vector<std::uint8_t> levels;
  std::u16string friendly_name;
};

struct Inventory {
  std::vector<SimulatedDisplay> displays;
  std::vector<SimulatedPanel> panels;
};

// A laptop with its panel and three external monitors: two identical ones whose displays give no
// monitor info (so their ids are twins), one Dell, and the panel's own display, whose DDC/CI
// probe fails as it does on real laptops. A second, inactive panel is not listed.
[[nodiscard]] Inventory default_inventory();

// How long the hardware takes. Off for tests and benchmarks of our own cost.
struct Timing {
  std::chrono::milliseconds vcp_read{40};
  std::chrono::milliseconds vcp_write{50};
  std::chrono::milliseconds wmi_connect{20};
  std::chrono::milliseconds wmi_query{8};
  std::chrono::milliseconds wmi_method{30};
  // Whether DisplayConfig::sleep really sleeps.
  bool sleeps = true;

  [[nodiscard]] static Timing none() { return Timing{{}, {}, {}, {}, {}, false}; }
};

struct Options {
  Inventory inventory = default_inventory();
  // Empty: nothing is loaded or saved.
  std::filesystem::path state_file;
  Timing timing;
};

// $BRIVON_SIMULATED_DISPLAYS_STATE when set; else "brivon/simulated-displays.state" under the XDG
// state home ($XDG_STATE_HOME or ~/.local/state).
[[nodiscard]] std::filesystem::path default_state_file();

// The options of the process's instance: the default inventory, the default state file, and the
// timing above unless $BRIVON_SIMULATED_DISPLAYS_DELAYS is "off".
[[nodiscard]] Options system_options();

class SimulatedDisplays final : public DisplayConfig, public WmiClient {
 public:
  explicit SimulatedDisplays(Options options);

  CallStatus enum_display_monitors(MonitorEnumProc proc, std::intptr_t data) override;
  CallResult<MonitorInfo> get_monitor_info(MonitorHandle monitor) override;
  CallResult<DisplayDevice> enum_display_devices(std::u16string_view device, std::uint32_t device_number,
                                                 std::uint32_t flags) override;
  CallResult<std::uint32_t> get_number_of_physical_monitors(MonitorHandle monitor) override;
  CallStatus get_physical_monitors(MonitorHandle monitor, std::span<PhysicalMonitor> monitors) override;
  CallStatus destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) override;
  CallResult<VcpReply> get_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code) override;
  CallStatus set_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code, std::uint32_t value) override;
  void sleep(std::chrono::milliseconds duration) override;

  WmiStatus initialize() override;
  WmiResult<WmiConnection> connect(std::string_view namespace_path) override;
  WmiStatus query(WmiConnection connection, std::string_view wql, const WmiRowVisitor& visit) override;
  WmiStatus exec_method(WmiConnection connection, std::string_view class_name, std::string_view method_name,
                        std::string_view object_path, std::span<const WmiInputField> input) override;
  void release(WmiConnection connection) override;
  std::string error_text(const WmiError& error) const override;

  // Handles and connections handed out and not yet given back.
  [[nodiscard]] std::size_t open_physical_monitors() const;
  [[nodiscard]] std::size_t open_connections() const;

  // The object path of a panel's WmiMonitorBrightnessMethods instance.
  [[nodiscard]] static std::string methods_path(std::string_view instance_name);

 private:
  struct Opened {
    std::size_t display;
    std::size_t monitor;
  };

  [[nodiscard]] std::optional<std::size_t> display_index(MonitorHandle monitor) const;
  void load_state();
  void save_state() const;  // with mutex_ held

  Options options_;
  mutable std::mutex mutex_;
  std::map<PhysicalMonitorHandle, Opened> opened_;
  PhysicalMonitorHandle next_handle_ = 0x2A0;
  std::map<std::uintptr_t, bool> connections_;
  std::uintptr_t next_connection_ = 1;
};

}  // namespace brivon::platform::simulated
