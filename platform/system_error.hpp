#pragma once
// The system's own message texts for error codes.
#include <cstdint>
#include <optional>
#include <string>

namespace brivon::platform::system_error {

// The system message for a Windows error or HRESULT code, trailing white space removed;
// empty when the system has none (always on Linux).
[[nodiscard]] std::optional<std::string> windows_message(std::uint32_t code);

// The system message for an operating-system error number of the file and thread operations
// (errno on Linux, the Windows error code on Windows).
[[nodiscard]] std::string os_message(int code);

// The calling thread's last operating-system error number (errno, or GetLastError on Windows).
[[nodiscard]] int last_os_error();

}  // namespace brivon::platform::system_error
