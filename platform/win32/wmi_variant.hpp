#pragma once
// The VARIANTs of the WMI client: the values it reads out of a row's properties and the one it
// puts into a method's input parameters.
//
// Reading: WMI hands out CIM values in automation types. uint8 comes as VT_UI1, sint16 as VT_I2,
// uint16, sint32 and uint32 as VT_I4, boolean as VT_BOOL, string as VT_BSTR, and an array as a
// one-dimensional SAFEARRAY of its element's type (VT_ARRAY|VT_UI1 for uint8[], VT_ARRAY|VT_I4 for
// uint16[]). Each reader takes any integer type whose value fits the asked type, and answers a
// WmiError for a null value (marked as null), another type, or a value out of range.
//
// Putting: the automation type for a CIM uint32 is VT_I4 (the same 32 bits) and for a uint8
// VT_UI1; a VT_UI4 is not what WMI takes and is refused as a type mismatch.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi_client.hpp"

namespace brivon::platform::win32 {

[[nodiscard]] WmiResult<std::string> variant_text(std::string_view property, const VARIANT& value);
[[nodiscard]] WmiResult<bool> variant_boolean(std::string_view property, const VARIANT& value);
[[nodiscard]] WmiResult<std::uint8_t> variant_u8(std::string_view property, const VARIANT& value);
[[nodiscard]] WmiResult<std::vector<std::uint8_t>> variant_u8_list(std::string_view property, const VARIANT& value);
[[nodiscard]] WmiResult<std::vector<std::uint16_t>> variant_u16_list(std::string_view property, const VARIANT& value);

// The input parameter's value; the VARIANT owns nothing, so it needs no VariantClear.
[[nodiscard]] VARIANT wmi_input_variant(const WmiInputField& field);

}  // namespace brivon::platform::win32
