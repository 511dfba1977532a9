#pragma once
// URL checks under the WHATWG URL Standard.
#include <string_view>

namespace brivon::url {

// True when the text parses as an absolute URL (no base URL) whose scheme, as the parser gives
// it, is "https"; such a URL always has a non-empty host. The text itself is never rewritten.
[[nodiscard]] bool is_https_url(std::string_view text);

}  // namespace brivon::url
