#include <sys/utsname.h>

#include <string>

#include "platform/system_info.hpp"

namespace brivon::platform::system_info {

std::string os_description() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

}  // namespace brivon::platform::system_info
