// How the Windows WMI client puts method inputs (Windows builds only).
#ifdef _WIN32
#include "platform/win32/wmi_variant.hpp"

#include <gtest/gtest.h>

#include "src/monitor/wmi.hpp"

namespace brivon::platform::win32 {
namespace {

TEST(WmiInputVariant, Uint32GoesAsVtI4AndUint8AsVtUi1) {
  // The fields WmiSetBrightness gets, in the order the back end writes them.
  const auto fields = monitor::wmi::write_set_brightness_input({.timeout = 1, .brightness = 50});
  ASSERT_EQ(fields.size(), 2U);
  const VARIANT timeout = wmi_input_variant(fields[0]);
  EXPECT_EQ(fields[0].name, "Timeout");
  EXPECT_EQ(timeout.vt, VT_I4);
  EXPECT_EQ(timeout.lVal, 1);
  const VARIANT brightness = wmi_input_variant(fields[1]);
  EXPECT_EQ(fields[1].name, "Brightness");
  EXPECT_EQ(brightness.vt, VT_UI1);
  EXPECT_EQ(brightness.bVal, 50);
  // A uint32 above the signed range keeps its bits, as WMI reads a VT_I4 for a uint32.
  const VARIANT largest = wmi_input_variant(WmiInputField{"Timeout", std::uint32_t{0xFFFFFFFFu}});
  EXPECT_EQ(largest.vt, VT_I4);
  EXPECT_EQ(static_cast<std::uint32_t>(largest.lVal), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace brivon::platform::win32
#endif
