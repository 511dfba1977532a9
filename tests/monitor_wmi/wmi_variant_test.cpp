// How the Windows WMI client reads VARIANTs and puts method inputs (Windows builds only). The
// values are built by hand in the shapes that the brightness classes of ROOT\WMI hand out.
#ifdef _WIN32
#include "platform/win32/wmi_variant.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/monitor/wmi.hpp"
#include "tests/monitor_wmi/wmi_outcome.hpp"

namespace brivon::platform::win32 {
namespace {

using brivon::testing::Getter;

// A VARIANT cleared when the case is done.
struct OwnedVariant {
  // VariantInit leaves the VARIANT as VT_EMPTY, so a case that builds nothing reads as empty.
  VARIANT value;
  OwnedVariant() { VariantInit(&value); }
  // Copying is deleted so that each VARIANT is cleared exactly once, by its owner.
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  // VariantClear frees the BSTR or SAFEARRAY a builder put in, so the cases leak nothing.
  ~OwnedVariant() { VariantClear(&value); }
};

void text(OwnedVariant& v, const wchar_t* value) {
  v.value.vt = VT_BSTR;
  // The BSTR belongs to the VARIANT from here on and is freed when the variant is cleared.
  v.value.bstrVal = SysAllocString(value);
}

template <class T>
void array(OwnedVariant& v, VARTYPE element, const std::vector<T>& values, LONG lower = 0) {
  SAFEARRAY* items = SafeArrayCreateVector(element, lower, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  SafeArrayAccessData(items, &data);
  // The data is written through the raw pointer, so the values land in order whatever the lower
  // bound is.
  for (std::size_t i = 0; i < values.size(); ++i) static_cast<T*>(data)[i] = values[i];
  SafeArrayUnaccessData(items);
  // The VARIANT's type is VT_ARRAY combined with the element type, the form the getters check.
  v.value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
  v.value.parray = items;
}

// Reads one VARIANT through the getters of the client.
struct VariantReader {
  const VARIANT& value;
  // Every error message names this property, as "property P ...".
  static constexpr std::string_view property = "P";
  WmiResult<std::string> text() const { return variant_text(property, value); }
  WmiResult<bool> boolean() const { return variant_boolean(property, value); }
  WmiResult<std::uint8_t> u8() const { return variant_u8(property, value); }
  WmiResult<std::vector<std::uint8_t>> u8_list() const { return variant_u8_list(property, value); }
  WmiResult<std::vector<std::uint16_t>> u16_list() const { return variant_u16_list(property, value); }
};

struct Case {
  std::string name;
  std::function<void(OwnedVariant&)> build;
  Getter getter;
  std::string outcome;
};

// The type is printed as four hex digits; VT_ARRAY | VT_UI1, for example, prints as 0x2011.
std::string type_error(unsigned vt) {
  return fmt::format("error property P has an unexpected type (variant type 0x{:04X})", vt);
}

TEST(WmiVariant, ShapesOfRootWmiReadAsTheirFields) {
  const std::string out_of_range = "error property P holds a value out of range";
  // The getter's text ends in "is null", and error_outcome adds " null" for its flag, which gives
  // the doubled word.
  const std::string null = "error property P is null null";
  // The code units come as VT_I4, one of them above 255 and with two zeros of padding: the u16
  // getter keeps all six, while the u8 getter refuses them.
  const auto name_units = [](OwnedVariant& v) { array<LONG>(v, VT_I4, {'B', 'O', 'E', 0x4E2D, 0, 0}); };
  const std::vector<Case> cases = {
      // InstanceName, __Path.
      {"bstr", [](OwnedVariant& v) { text(v, L"DISPLAY\\BOE0A1B\\4&2c9d1f3&0&UID8388688_0"); }, Getter::Text,
       "text DISPLAY\\BOE0A1B\\4&2c9d1f3&0&UID8388688_0"},
      {"bstr as a number", [](OwnedVariant& v) { text(v, L"70"); }, Getter::U8, type_error(VT_BSTR)},
      // Active.
      {"bool true", [](OwnedVariant& v) { v.value.vt = VT_BOOL; v.value.boolVal = VARIANT_TRUE; }, Getter::Boolean,
       "bool true"},
      {"bool false", [](OwnedVariant& v) { v.value.vt = VT_BOOL; v.value.boolVal = VARIANT_FALSE; }, Getter::Boolean,
       "bool false"},
      {"bool as text", [](OwnedVariant& v) { v.value.vt = VT_BOOL; v.value.boolVal = VARIANT_TRUE; }, Getter::Text,
       type_error(VT_BOOL)},
      // CurrentBrightness: uint8 as VT_UI1.
      {"ui1", [](OwnedVariant& v) { v.value.vt = VT_UI1; v.value.bVal = 70; }, Getter::U8, "u8 70"},
      {"ui1 above 100", [](OwnedVariant& v) { v.value.vt = VT_UI1; v.value.bVal = 255; }, Getter::U8, "u8 255"},
      {"ui1 as a list", [](OwnedVariant& v) { v.value.vt = VT_UI1; v.value.bVal = 70; }, Getter::U8List,
       type_error(VT_UI1)},
      {"ui1 as a boolean", [](OwnedVariant& v) { v.value.vt = VT_UI1; v.value.bVal = 1; }, Getter::Boolean,
       type_error(VT_UI1)},
      // A uint16 or uint32 comes as VT_I4; it fits a uint8 field only when its value does.
      {"i4 that fits", [](OwnedVariant& v) { v.value.vt = VT_I4; v.value.lVal = 9; }, Getter::U8, "u8 9"},
      {"i4 above 255", [](OwnedVariant& v) { v.value.vt = VT_I4; v.value.lVal = 256; }, Getter::U8, out_of_range},
      {"negative i4", [](OwnedVariant& v) { v.value.vt = VT_I4; v.value.lVal = -1; }, Getter::U8, out_of_range},
      {"double", [](OwnedVariant& v) { v.value.vt = VT_R8; v.value.dblVal = 7.0; }, Getter::U8, type_error(VT_R8)},
      // Level: uint8[] as VT_ARRAY|VT_UI1.
      {"ui1 array", [](OwnedVariant& v) { array<BYTE>(v, VT_UI1, {0, 50, 100}); }, Getter::U8List, "u8[] 0 50 100"},
      {"empty ui1 array", [](OwnedVariant& v) { array<BYTE>(v, VT_UI1, {}); }, Getter::U8List, "u8[]"},
      {"ui1 array from 1", [](OwnedVariant& v) { array<BYTE>(v, VT_UI1, {5, 6}, 1); }, Getter::U8List, "u8[] 5 6"},
      {"ui1 array as one value", [](OwnedVariant& v) { array<BYTE>(v, VT_UI1, {7}); }, Getter::U8,
       type_error(VT_ARRAY | VT_UI1)},
      // UserFriendlyName: uint16[] as VT_ARRAY|VT_I4, zero-padded.
      {"i4 array of code units", name_units, Getter::U16List, "u16[] 66 79 69 20013 0 0"},
      {"i4 array above 255 as uint8", name_units, Getter::U8List, out_of_range},
      {"i4 array above 65535", [](OwnedVariant& v) { array<LONG>(v, VT_I4, {66, 65536}); }, Getter::U16List,
       out_of_range},
      {"negative i4 in an array", [](OwnedVariant& v) { array<LONG>(v, VT_I4, {-1}); }, Getter::U16List,
       out_of_range},
      {"array of texts", [](OwnedVariant& v) {
         // The type check alone rejects this: the one element is never set, and it is never read.
         SAFEARRAY* items = SafeArrayCreateVector(VT_BSTR, 0, 1);
         v.value.vt = VT_ARRAY | VT_BSTR;
         v.value.parray = items;
       },
       Getter::U16List, type_error(VT_ARRAY | VT_BSTR)},
      {"two-dimensional array", [](OwnedVariant& v) {
         // Each bound is 2 elements from index 0, so this is a 2 by 2 array. Its type matches a
         // uint8 list, so it is refused for having two dimensions.
         SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
         v.value.vt = VT_ARRAY | VT_UI1;
         v.value.parray = SafeArrayCreate(VT_UI1, 2, bounds);
       },
       Getter::U8List, type_error(VT_ARRAY | VT_UI1)},
      // A property without a value: VT_NULL as WMI gives it, VT_EMPTY alike.
      {"null as text", [](OwnedVariant& v) { v.value.vt = VT_NULL; }, Getter::Text, null},
      {"null as a boolean", [](OwnedVariant& v) { v.value.vt = VT_NULL; }, Getter::Boolean, null},
      {"null as a number", [](OwnedVariant& v) { v.value.vt = VT_NULL; }, Getter::U8, null},
      {"null as a list", [](OwnedVariant& v) { v.value.vt = VT_NULL; }, Getter::U8List, null},
      {"null name", [](OwnedVariant& v) { v.value.vt = VT_NULL; }, Getter::U16List, null},
      {"empty", [](OwnedVariant&) {}, Getter::U16List, null},
  };
  // Each case gets a fresh VARIANT, cleared before the next case is built.
  for (const Case& c : cases) {
    OwnedVariant value;
    c.build(value);
    EXPECT_EQ(brivon::testing::getter_outcome(c.getter, VariantReader{value.value}), c.outcome) << c.name;
  }
}

TEST(WmiInputVariant, Uint32GoesAsVtI4AndUint8AsVtUi1) {
  // The fields WmiSetBrightness gets, in the order the back end writes them.
  const auto fields = monitor::wmi::write_set_brightness_input({.timeout = 1, .brightness = 50});
  ASSERT_EQ(fields.size(), 2U);
  // The input VARIANTs hold no allocated memory, so they are not cleared.
  const VARIANT timeout = wmi_input_variant(fields[0]);
  EXPECT_EQ(fields[0].name, "Timeout");
  // The uint32 Timeout goes in as VT_I4, the type WMI reads for a uint32.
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
