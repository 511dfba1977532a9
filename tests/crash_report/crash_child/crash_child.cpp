// The crashing half of the crash-capture tests: starts a client that reports to the DSN given as
// the first argument, then crashes the way the second argument says ("signal" or "terminate").
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "platform/crash_report.hpp"

int main(int argc, char** argv) {
  using namespace brivon::platform::crash_report;
  if (argc != 3) {
    std::fputs("usage: brivon_crash_child <dsn> signal|terminate\n", stderr);
    return 2;
  }
  auto dsn = parse_dsn(argv[1]);
  if (!dsn) {
    std::fputs("invalid DSN\n", stderr);
    return 2;
  }
  set_report_user(User{.id = "install-1", .email = {}, .username = {}, .ip_address = {}, .other = {}});
  ClientOptions options;
  options.dsn = *dsn;
  options.release = "brivon@0.2.1";
  options.shutdown_timeout = std::chrono::seconds(10);
  static ClientGuard guard;
  guard = start_client(std::move(options));
  if (std::string_view(argv[2]) == "signal") {
    std::raise(SIGSEGV);
  } else {
    void (*thrower)() = [] { throw std::runtime_error("boom"); };
    [thrower]() noexcept { thrower(); }();
  }
  return 0;
}
