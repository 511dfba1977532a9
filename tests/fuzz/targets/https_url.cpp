// The https URL check: any text gives an answer, the same answer every time.
#include "fuzz_support.hpp"
#include "src/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  const auto text = fuzz::text_of(data, size);
  const bool https = url::is_https_url(text);
  fuzz::require(url::is_https_url(text) == https, "the check is stable");
  return 0;
}
