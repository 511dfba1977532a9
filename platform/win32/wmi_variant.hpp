#pragma once
// The VARIANT that carries an input field of a WMI method into IWbemClassObject::Put. WMI's
// automation type for a CIM uint32 is VT_I4 (the same 32 bits) and for a uint8 VT_UI1; a VT_UI4
// is not what WMI documents and may be refused as a type mismatch.
#include <windows.h>
#include <oleauto.h>

#include <variant>

#include "platform/wmi_client.hpp"

namespace brivon::platform::win32 {

[[nodiscard]] inline VARIANT wmi_input_variant(const WmiInputField& field) {
  VARIANT value;
  VariantInit(&value);
  if (const auto* number = std::get_if<std::uint32_t>(&field.value)) {
    value.vt = VT_I4;
    value.lVal = static_cast<LONG>(*number);
  } else {
    value.vt = VT_UI1;
    value.bVal = std::get<std::uint8_t>(field.value);
  }
  return value;
}

}  // namespace brivon::platform::win32
