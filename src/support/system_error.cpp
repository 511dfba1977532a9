/*
 * Formats system error codes into the program's error texts, using message text from the platform
 * layer and appending the numeric code.
 */
#include "src/support/system_error.hpp"

#include <fmt/format.h>

#include "platform/system_error.hpp"

namespace brivon::support {

std::string windows_error_text(std::uint32_t code) {
  if (const auto message = platform::system_error::windows_message(code)) {
    // Eight upper-case, zero-padded hex digits: code 5 gives "(0x00000005)".
    return fmt::format("{} (0x{:08X})", *message, code);
  }
  return fmt::format("0x{:08X}", code);
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", platform::system_error::os_message(code), code);
}

std::string thread_error_text(const std::system_error& error) {
  std::string message = error.code().message();
  // Trailing line breaks and spaces of system messages are stripped so the code follows directly.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, error.code().value());
}

std::uint32_t hresult_from_win32(std::uint32_t code) {
  // Read as signed: zero and codes with the top bit set pass through, while 5 becomes 0x80070005.
  if (static_cast<std::int32_t>(code) <= 0) {
    return code;
  }
  return (code & 0x0000FFFFu) | 0x80070000u;
}

}  // namespace brivon::support
