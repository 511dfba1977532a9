/*
 * Rejects a call of a command the program does not know, answering with a JSON string that names
 * it.
 */
#include <fmt/format.h>

#include "platform/common/framework/bridge.hpp"
#include "platform/framework/framework.hpp"

namespace brivon::platform::framework {

void reject_unknown_command(CommandCall& call) {
  call.responder.reject(bridge::quote(fmt::format("unknown command {}", call.name)));
}

}  // namespace brivon::platform::framework
