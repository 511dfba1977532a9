#include "platform/idna.hpp"

#include <unicode/uidna.h>

namespace brivon::platform::idna {
namespace {

// Our error bits are ICU's own.
static_assert(static_cast<std::uint32_t>(UIDNA_ERROR_EMPTY_LABEL) == EMPTY_LABEL &&
              static_cast<std::uint32_t>(UIDNA_ERROR_HYPHEN_3_4) == HYPHEN_3_4 &&
              static_cast<std::uint32_t>(UIDNA_ERROR_BIDI) == BIDI &&
              static_cast<std::uint32_t>(UIDNA_ERROR_CONTEXTO_DIGITS) == CONTEXTO_DIGITS);

// The UTS #46 object is immutable once opened and may be shared by every thread.
const UIDNA* uts46() {
  static UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_FAILURE(status) ? nullptr : opened;
  }();
  return instance;
}

}  // namespace

std::optional<ToAsciiResult> to_ascii(std::u16string_view domain) {
  static_assert(sizeof(UChar) == sizeof(char16_t));
  const UIDNA* idna = uts46();
  if (idna == nullptr) {
    return std::nullopt;
  }
  std::u16string out(domain.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(domain.data()),
                                              static_cast<int32_t>(domain.size()), reinterpret_cast<UChar*>(out.data()),
                                              static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return ToAsciiResult{std::move(out), info.errors};
  }
  return std::nullopt;
}

}  // namespace brivon::platform::idna
