#include "src/monitor/monitor.hpp"

// The system's back ends. Until the DDC/CI and WMI back ends are wired in, both list nothing and
// know no monitor.
namespace brivon::monitor {
namespace {

class NoMonitors final : public Backend {
 public:
  MonitorResult<std::vector<Monitor>> list() override { return std::vector<Monitor>{}; }
  MonitorResult<std::uint16_t> get_brightness(std::string_view id) override {
    return std::unexpected(MonitorError::not_found(std::string(id)));
  }
  MonitorResult<void> set_brightness(std::string_view id, std::uint16_t) override {
    return std::unexpected(MonitorError::not_found(std::string(id)));
  }
};

}  // namespace

Backends system_backends() {
  static NoMonitors wmi;
  static NoMonitors ddc;
  return Backends{wmi, ddc};
}

}  // namespace brivon::monitor
