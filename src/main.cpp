#include "platform/process_start.hpp"
#include "src/config/app_context.hpp"
#include "src/startup.hpp"

int main() {
  // Before anything else: the DLL search, then the application's identity.
  brivon::platform::start_process(brivon::config::APP_IDENTIFIER);
  brivon::startup::run_app();
}
