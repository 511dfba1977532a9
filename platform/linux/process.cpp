#include "platform/process.hpp"

#include <cstdio>
#include <cstdlib>

namespace brivon::platform::process {

void end(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace brivon::platform::process
