#pragma once
// A one-line description of the operating system (its name and version).
#include <string>

namespace brivon::platform::system_info {

// As "Windows 10.0.22631" or "Linux 6.1.0-18-amd64"; "unknown" when nothing can be read.
[[nodiscard]] std::string os_description();

}  // namespace brivon::platform::system_info
