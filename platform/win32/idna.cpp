#include "platform/idna.hpp"

#include <windows.h>

#include <cstdint>

// ICU's UTS #46 functions from the icu.dll of Windows 10 (icuuc.dll on older builds), declared
// from ICU's documented C signatures and looked up at run time, as for the other Unicode
// services.
namespace brivon::platform::idna {
namespace {

using UChar = char16_t;
using UErrorCode = int;
using UBool = std::int8_t;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;

constexpr std::uint32_t UIDNA_CHECK_BIDI = 4;
constexpr std::uint32_t UIDNA_CHECK_CONTEXTJ = 8;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10;

struct UIDNA;
struct UIDNAInfo {
  std::int16_t size;
  UBool isTransitionalDifferent;
  UBool reservedB3;
  std::uint32_t errors;
  std::int32_t reservedI2;
  std::int32_t reservedI3;
};

using OpenFn = UIDNA*(__cdecl*)(std::uint32_t options, UErrorCode* error);
using NameToAsciiFn = std::int32_t(__cdecl*)(const UIDNA* idna, const UChar* name, std::int32_t length, UChar* dest,
                                             std::int32_t capacity, UIDNAInfo* info, UErrorCode* error);

struct Icu {
  UIDNA* idna = nullptr;
  NameToAsciiFn name_to_ascii = nullptr;
};

template <class Fn>
Fn lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Opened once and never closed: the object is immutable and shared by every thread.
const Icu& icu() {
  static const Icu loaded = [] {
    Icu result;
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      module = LoadLibraryExW(L"icuuc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (module == nullptr) {
      return result;
    }
    const auto open = lookup<OpenFn>(module, "uidna_openUTS46");
    const auto name_to_ascii = lookup<NameToAsciiFn>(module, "uidna_nameToASCII");
    if (open == nullptr || name_to_ascii == nullptr) {
      return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = open(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (status > U_ZERO_ERROR || idna == nullptr) {
      return result;
    }
    result.idna = idna;
    result.name_to_ascii = name_to_ascii;
    return result;
  }();
  return loaded;
}

}  // namespace

std::optional<ToAsciiResult> to_ascii(std::u16string_view domain) {
  const Icu& lib = icu();
  if (lib.idna == nullptr) {
    return std::nullopt;
  }
  std::u16string out(domain.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info{static_cast<std::int16_t>(sizeof(UIDNAInfo)), 0, 0, 0, 0, 0};
    const std::int32_t written =
        lib.name_to_ascii(lib.idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                          static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), u'\0');
      continue;
    }
    if (status > U_ZERO_ERROR) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return ToAsciiResult{std::move(out), info.errors};
  }
  return std::nullopt;
}

}  // namespace brivon::platform::idna
