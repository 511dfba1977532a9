#include "platform/display_config.hpp"
#include "platform/wmi_client.hpp"
#include "src/monitor/ddc.hpp"
#include "src/monitor/monitor.hpp"
#include "src/monitor/wmi.hpp"

// The system's back ends: DDC/CI over the process's display configuration, WMI over its WMI client.
namespace brivon::monitor {

Backends system_backends() {
  static ddc::DdcBackend ddc(platform::system_display_config());
  static wmi::WmiBackend wmi(platform::system_wmi_client());
  return Backends{wmi, ddc};
}

}  // namespace brivon::monitor
