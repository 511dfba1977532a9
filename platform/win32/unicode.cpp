#include "platform/unicode.hpp"

#include <windows.h>

#include <cstdint>

// Windows ships ICU from Windows 10 version 1703 on: as icuuc.dll (with icuin.dll) up to version
// 1809, as one icu.dll from version 1903, the C functions exported under their unversioned
// names. Earlier Windows, and Wine, have neither; lower-casing then falls back to ASCII and says
// so once (see to_lower in src/support/text.cpp). MinGW has no headers for ICU, so the two
// functions used here are declared from ICU's documented C signatures and looked up at run time.
namespace brivon::platform::unicode {
namespace {

using UChar = char16_t;
using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;

using StrToLowerFn = std::int32_t(__cdecl*)(UChar* dest, std::int32_t dest_capacity, const UChar* src,
                                            std::int32_t src_length, const char* locale, UErrorCode* error);
using IsUWhiteSpaceFn = std::int8_t(__cdecl*)(std::int32_t c);

struct Icu {
  StrToLowerFn str_to_lower = nullptr;
  IsUWhiteSpaceFn is_white_space = nullptr;
};

const Icu& icu() {
  static const Icu loaded = [] {
    Icu result;
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      module = LoadLibraryExW(L"icuuc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (module != nullptr) {
      result.str_to_lower = reinterpret_cast<StrToLowerFn>(reinterpret_cast<void*>(GetProcAddress(module, "u_strToLower")));
      result.is_white_space =
          reinterpret_cast<IsUWhiteSpaceFn>(reinterpret_cast<void*>(GetProcAddress(module, "u_isUWhiteSpace")));
    }
    return result;
  }();
  return loaded;
}

}  // namespace

std::optional<std::u16string> to_lower(std::u16string_view text) {
  if (text.empty()) {
    return std::u16string{};
  }
  const auto fn = icu().str_to_lower;
  if (fn == nullptr) {
    return std::nullopt;
  }
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written = fn(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                    static_cast<std::int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), u'\0');
      continue;
    }
    if (status > U_ZERO_ERROR) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

bool is_white_space(char32_t code_point) {
  const auto fn = icu().is_white_space;
  if (fn != nullptr) {
    return fn(static_cast<std::int32_t>(code_point)) != 0;
  }
  // Without ICU, the property's code points as of Unicode 15 (the property has been stable
  // since Unicode 6.3).
  switch (code_point) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

}  // namespace brivon::platform::unicode
