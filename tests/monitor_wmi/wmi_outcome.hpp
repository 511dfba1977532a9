#pragma once
// What a row getter of the WMI client answered, as one line of text, so that tables of cases can
// state it: "text DISPLAY1", "bool true", "u8 70", "u8[] 0 50 100", "u16[] 66 79", or for an error
// "error <what>" with " (0xXXXXXXXX)" for its code and " null" when the property held null.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/wmi_client.hpp"

namespace brivon::testing {

enum class Getter { Text, Boolean, U8, U8List, U16List };

inline std::string error_outcome(const platform::WmiError& error) {
  std::string text = "error " + error.what;
  if (error.hresult) text += fmt::format(" (0x{:08X})", *error.hresult);
  if (error.null_property) text += " null";
  return text;
}

template <class T>
std::string list_outcome(std::string_view kind, const platform::WmiResult<std::vector<T>>& got) {
  if (!got) return error_outcome(got.error());
  std::string text(kind);
  for (const T value : *got) text += fmt::format(" {}", value);
  return text;
}

// `read` answers what the getter answers for a property: a row's getter, or a VARIANT reader.
template <class Reader>
std::string getter_outcome(Getter getter, const Reader& read) {
  switch (getter) {
    case Getter::Text: {
      const platform::WmiResult<std::string> got = read.text();
      return got ? "text " + *got : error_outcome(got.error());
    }
    case Getter::Boolean: {
      const platform::WmiResult<bool> got = read.boolean();
      return got ? fmt::format("bool {}", *got) : error_outcome(got.error());
    }
    case Getter::U8: {
      const platform::WmiResult<std::uint8_t> got = read.u8();
      return got ? fmt::format("u8 {}", *got) : error_outcome(got.error());
    }
    case Getter::U8List: return list_outcome("u8[]", read.u8_list());
    case Getter::U16List: return list_outcome("u16[]", read.u16_list());
  }
  return {};
}

}  // namespace brivon::testing
