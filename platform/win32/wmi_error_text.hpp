#pragma once
// The text of a WMI client error: what failed, then the message for its code and the code, as
// "what: message (0xXXXXXXXX)", or "what: 0xXXXXXXXX" when no message is found. WMI keeps the
// messages of its own codes (WBEM_E_*, 0x8004xxxx) in the message table of wmiutils.dll, not in the
// system's, so that table is asked first and the system's second.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/wmi_client.hpp"

namespace brivon::platform::win32 {

// The message of `code` in the message table of `module`, trailing white space removed; none when
// the module is null or has no message for the code.
[[nodiscard]] std::optional<std::string> module_message(HMODULE module, std::uint32_t code);

// wmiutils.dll from the system folder's wbem folder, loaded once as a data file for its messages
// and kept for the process; null where it cannot be loaded.
[[nodiscard]] HMODULE wmi_message_module();

// The error's text with the messages of `messages` (wmi_message_module() for the real client).
[[nodiscard]] std::string wmi_error_text(const WmiError& error, HMODULE messages);

}  // namespace brivon::platform::win32
