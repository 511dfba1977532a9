#include "platform/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace brivon::platform::system_error {

std::optional<std::string> windows_message(std::uint32_t /*code*/) {
  return std::nullopt;
}

std::string os_message(int code) {
  char buffer[256] = {};
  // GNU strerror_r returns the message, which may or may not live in the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return message != nullptr ? std::string(message) : std::string("Unknown error");
}

int last_os_error() {
  return errno;
}

}  // namespace brivon::platform::system_error
