#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace brivon::platform::unicode {

std::optional<std::u16string> to_lower(std::u16string_view text) {
  static_assert(sizeof(UChar) == sizeof(char16_t));
  if (text.empty()) {
    return std::u16string{};
  }
  // Lower-casing can lengthen a text (U+0130 becomes two code units); ICU tells the size it needs.
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                         reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

bool is_white_space(char32_t code_point) {
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

}  // namespace brivon::platform::unicode
