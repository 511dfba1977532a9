// The message a later launch of the Windows program sends the running instance: any bytes are a
// launch or an error, a launch read from a message is that message when written again, and no
// text of a launch is anything but UTF-8.
#include <algorithm>
#include <span>

#include "fuzz_support.hpp"
#include "platform/common/framework/windows_launch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon::platform::framework::win32;
  const std::span<const std::uint8_t> message(data, size);
  auto launch = decode_launch(message);
  auto same = read_launch_message(LAUNCH_DATA_KIND, message);
  brivon::fuzz::require(same.has_value() == launch.has_value(), "a launch's kind reads as a plain message does");
  brivon::fuzz::require(!read_launch_message(LAUNCH_DATA_KIND + 1, message).has_value(),
                        "a message of another kind is never a launch");
  if (!launch) return 0;
  brivon::fuzz::require(size <= LAUNCH_LIMIT, "a launch is within the limit");
  brivon::fuzz::require(is_utf8(launch->cwd), "the folder is UTF-8");
  for (const auto& arg : launch->args) brivon::fuzz::require(is_utf8(arg), "every argument is UTF-8");
  const auto written = encode_launch(*launch);
  brivon::fuzz::require(std::equal(written.begin(), written.end(), message.begin(), message.end()),
                        "a launch is written as it was read");
  return 0;
}
