#include "platform/process_start.hpp"

namespace brivon::platform {

// Nothing to do: libraries are found by the dynamic loader's own rules, and the desktop knows the
// program by its desktop file.
void start_process(std::string_view) {}

}  // namespace brivon::platform
