// fuzz dictionary: json.dict
// The settings file as Settings::load reads it: any text is either a record or a reader error,
// and a record read from valid UTF-8 survives being written in both forms and read again.
#include "fuzz_support.hpp"
#include "src/settings.hpp"
#include "src/support/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  const auto text = fuzz::text_of(data, size);
  auto parsed = settings::parse_settings(text);
  if (!parsed) {
    (void)parsed.error().text();
    return 0;
  }
  if (!support::is_valid_utf8(text)) return 0;  // load refuses such a file before parsing
  for (const auto& written : {settings::settings_to_pretty_json(*parsed), settings::settings_to_json(*parsed)}) {
    auto again = settings::parse_settings(written);
    fuzz::require(again.has_value(), "a written record reads back");
    fuzz::require(*again == *parsed, "a written record reads back unchanged");
  }
  return 0;
}
