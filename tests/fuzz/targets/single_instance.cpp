// The message a later launch sends to the running instance: any bytes are a launch or an error,
// and a launch read from a message is that message when written again.
#include "fuzz_support.hpp"
#include "platform/linux/framework/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon::platform::framework::gtk;
  const auto text = brivon::fuzz::text_of(data, size);
  auto launch = decode_launch(text);
  if (!launch) return 0;
  brivon::fuzz::require(encode_launch(*launch) == text, "a launch is written as it was read");
  auto again = decode_launch(encode_launch(*launch));
  brivon::fuzz::require(again.has_value() && *again == *launch, "a written launch reads back");
  return 0;
}
