#include "platform/linux/simulated_displays.hpp"

namespace brivon::platform::simulated {
namespace {

// dxva2's codes for a monitor that does not answer on the I2C bus, and user32's for a display
// handle the driver no longer knows.
constexpr std::uint32_t ERROR_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA = 0xC0262582;
constexpr std::uint32_t ERROR_INVALID_MONITOR_HANDLE = 1461;

std::vector<std::uint8_t> every_percent() {
  std::vector<std::uint8_t> levels;
  for (int level = 0; level <= 100; ++level) {
    levels.push_back(static_cast<std::uint8_t>(level));
  }
  return levels;
}

}  // namespace

Inventory default_inventory() {
  Inventory inventory;
  inventory.displays = {
      SimulatedDisplay{u"\\\\.\\DISPLAY1",
                       u"\\\\?\\DISPLAY#BOE0A1B#4&2c9d1f3&0&UID8388688#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                       u"Generic PnP Monitor",
                       std::nullopt,
                       Rect{0, 0, 2560, 1600},
                       {SimulatedMonitor{u"Generic PnP Monitor", 0, 0, ERROR_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA}}},
      SimulatedDisplay{u"\\\\.\\DISPLAY2",
                       u"\\\\?\\DISPLAY#GSM5B7F#5&1a2b3c4d&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                       u"Generic PnP Monitor",
                       ERROR_INVALID_MONITOR_HANDLE,
                       Rect{2560, 0, 4480, 1080},
                       {SimulatedMonitor{u"Generic PnP Monitor", 50, 100, std::nullopt}}},
      SimulatedDisplay{u"\\\\.\\DISPLAY3",
                       u"\\\\?\\DISPLAY#GSM5B7F#5&1a2b3c4d&0&UID4354#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                       u"Generic PnP Monitor",
                       ERROR_INVALID_MONITOR_HANDLE,
                       Rect{4480, 0, 6400, 1080},
                       {SimulatedMonitor{u"Generic PnP Monitor", 30, 100, std::nullopt}}},
      SimulatedDisplay{u"\\\\.\\DISPLAY4",
                       u"\\\\?\\DISPLAY#DELA0B7#5&1f8e2d6&0&UID4355#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                       u"Dell U2720Q (DisplayPort)",
                       std::nullopt,
                       Rect{6400, 0, 10240, 2160},
                       {SimulatedMonitor{u"DELL U2720Q", 40, 100, std::nullopt}}},
  };
  inventory.panels = {
      SimulatedPanel{"DISPLAY\\BOE0A1B\\4&2c9d1f3&0&UID8388688_0", true, 70, every_percent(), u"BOE NE135FBM"},
      SimulatedPanel{"DISPLAY\\SHP14C9\\4&2c9d1f3&0&UID8388689_0", false, 50, every_percent(), u"SHARP LQ133M1"},
  };
  return inventory;
}

}  // namespace brivon::platform::simulated
