#include "platform/win32/wmi_variant.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <variant>

#include "platform/win32/wide.hpp"

namespace brivon::platform::win32 {
namespace {

WmiError null_value(std::string_view property) {
  return WmiError{fmt::format("property {} is null", property), std::nullopt, true};
}

WmiError mismatch(std::string_view property, const VARIANT& value) {
  return WmiError{fmt::format("property {} has an unexpected type (variant type 0x{:04X})", property,
                              static_cast<unsigned>(value.vt)),
                  std::nullopt};
}

WmiError out_of_range(std::string_view property) {
  return WmiError{fmt::format("property {} holds a value out of range", property), std::nullopt};
}

bool is_null(const VARIANT& value) {
  return value.vt == VT_NULL || value.vt == VT_EMPTY;
}

// A signed or unsigned integer of any width.
std::optional<long long> integer_of(VARTYPE type, const void* data) {
  switch (type) {
    case VT_I1: return *static_cast<const signed char*>(data);
    case VT_UI1: return *static_cast<const unsigned char*>(data);
    case VT_I2: return *static_cast<const SHORT*>(data);
    case VT_UI2: return *static_cast<const USHORT*>(data);
    case VT_I4: return *static_cast<const LONG*>(data);
    case VT_UI4: return *static_cast<const ULONG*>(data);
    case VT_INT: return *static_cast<const INT*>(data);
    case VT_UINT: return *static_cast<const UINT*>(data);
    case VT_I8: return *static_cast<const LONGLONG*>(data);
    case VT_UI8: {
      const auto value = *static_cast<const ULONGLONG*>(data);
      if (value > static_cast<ULONGLONG>(std::numeric_limits<long long>::max())) return std::nullopt;
      return static_cast<long long>(value);
    }
    default: return std::nullopt;
  }
}

std::size_t element_size(VARTYPE type) {
  switch (type) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

WmiError safe_array_failed(std::string_view call, HRESULT result) {
  return WmiError{std::string(call), static_cast<std::uint32_t>(result)};
}

template <class T>
WmiResult<std::vector<T>> integer_list(std::string_view property, const VARIANT& value) {
  if (is_null(value)) return std::unexpected(null_value(property));
  const auto element = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
  const std::size_t size = element_size(element);
  if ((value.vt & VT_ARRAY) == 0 || (value.vt & VT_BYREF) != 0 || size == 0 || value.parray == nullptr ||
      SafeArrayGetDim(value.parray) != 1 || SafeArrayGetElemsize(value.parray) != size) {
    return std::unexpected(mismatch(property, value));
  }
  LONG lower = 0;
  LONG upper = -1;
  if (const HRESULT result = SafeArrayGetLBound(value.parray, 1, &lower); FAILED(result)) {
    return std::unexpected(safe_array_failed("SafeArrayGetLBound", result));
  }
  if (const HRESULT result = SafeArrayGetUBound(value.parray, 1, &upper); FAILED(result)) {
    return std::unexpected(safe_array_failed("SafeArrayGetUBound", result));
  }
  void* data = nullptr;
  if (const HRESULT result = SafeArrayAccessData(value.parray, &data); FAILED(result)) {
    return std::unexpected(safe_array_failed("SafeArrayAccessData", result));
  }
  std::vector<T> out;
  bool fits = true;
  const auto count = static_cast<long long>(upper) - lower + 1;
  for (long long i = 0; i < count; ++i) {
    const auto number = integer_of(element, static_cast<const unsigned char*>(data) + static_cast<std::size_t>(i) * size);
    if (!number || *number < 0 || *number > static_cast<long long>(std::numeric_limits<T>::max())) {
      fits = false;
      break;
    }
    out.push_back(static_cast<T>(*number));
  }
  SafeArrayUnaccessData(value.parray);
  if (!fits) return std::unexpected(out_of_range(property));
  return out;
}

}  // namespace

WmiResult<std::string> variant_text(std::string_view property, const VARIANT& value) {
  if (is_null(value)) return std::unexpected(null_value(property));
  if (value.vt != VT_BSTR) return std::unexpected(mismatch(property, value));
  const BSTR text = value.bstrVal;
  return to_utf8(std::wstring_view(text, SysStringLen(text)));
}

WmiResult<bool> variant_boolean(std::string_view property, const VARIANT& value) {
  if (is_null(value)) return std::unexpected(null_value(property));
  if (value.vt != VT_BOOL) return std::unexpected(mismatch(property, value));
  return value.boolVal != VARIANT_FALSE;
}

WmiResult<std::uint8_t> variant_u8(std::string_view property, const VARIANT& value) {
  if (is_null(value)) return std::unexpected(null_value(property));
  if ((value.vt & (VT_ARRAY | VT_BYREF)) != 0) return std::unexpected(mismatch(property, value));
  const auto number = integer_of(value.vt, &value.llVal);
  if (!number) return std::unexpected(mismatch(property, value));
  if (*number < 0 || *number > 255) return std::unexpected(out_of_range(property));
  return static_cast<std::uint8_t>(*number);
}

WmiResult<std::vector<std::uint8_t>> variant_u8_list(std::string_view property, const VARIANT& value) {
  return integer_list<std::uint8_t>(property, value);
}

WmiResult<std::vector<std::uint16_t>> variant_u16_list(std::string_view property, const VARIANT& value) {
  return integer_list<std::uint16_t>(property, value);
}

VARIANT wmi_input_variant(const WmiInputField& field) {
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
