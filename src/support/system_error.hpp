#pragma once
// Error texts of failed system calls, in the program's one form:
//   Windows API calls: "<system message> (0xXXXXXXXX)", or "0xXXXXXXXX" when the system has no message;
//   file and thread operations: "<system message> (os error N)".
#include <cstdint>
#include <string>
#include <system_error>

namespace brivon::support {

[[nodiscard]] std::string windows_error_text(std::uint32_t code);

[[nodiscard]] std::string os_error_text(int code);

// The error of a failed thread start in the form of os_error_text, its message read in the code's
// own category: std::thread reports errno values (EAGAIN) also on Windows, where reading them as
// Windows error codes would give an unrelated message.
[[nodiscard]] std::string thread_error_text(const std::system_error& error);

// HRESULT_FROM_WIN32: a positive code becomes 0x8007 and its low 16 bits; zero and codes with the
// top bit set (already an HRESULT) keep their bits.
[[nodiscard]] std::uint32_t hresult_from_win32(std::uint32_t code);

}  // namespace brivon::support
