#include "platform/user_notice.hpp"

namespace brivon::platform::user_notice {

// A desktop session shows no box for it: the program's standard error and log file say it.
void tell_failure(std::string_view) {}

}  // namespace brivon::platform::user_notice
