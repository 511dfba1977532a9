#include "platform/display_config.hpp"
#include "platform/linux/simulated_displays.hpp"
#include "platform/wmi_client.hpp"

// On Linux the process's displays are the simulated hardware: one instance answers both seams,
// so a brightness written over one is the brightness read over it later in the same process.
namespace brivon::platform {
namespace {

simulated::SimulatedDisplays& hardware() {
  static simulated::SimulatedDisplays instance(simulated::system_options());
  return instance;
}

}  // namespace

DisplayConfig& system_display_config() {
  return hardware();
}

WmiClient& system_wmi_client() {
  return hardware();
}

}  // namespace brivon::platform
