// The crashing half of the crash-capture tests: starts a client that reports to the DSN given as
// the first argument, then crashes the way the second argument says ("signal": SIGSEGV on Linux,
// an unhandled access violation on Windows; or "terminate"),
// optionally while holding locks of the client (third argument "session-lock": inside the
// session's lock, through the session gate; "client-locks": holding all of them).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/common/crash_report/internal.hpp"
#include "platform/crash_report.hpp"

namespace {

bool by_signal = false;

void fault() {
#ifdef _WIN32
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
#else
  std::raise(SIGSEGV);
#endif
}

void crash() {
  if (by_signal) {
    fault();
  } else {
    throw std::runtime_error("boom");  // nothing catches it: std::terminate, with no unwinding
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brivon::platform::crash_report;
  if (argc < 3 || argc > 4) {
    std::fputs("usage: brivon_crash_child <dsn> signal|terminate [session-lock|client-locks]\n", stderr);
    return 2;
  }
  auto dsn = parse_dsn(argv[1]);
  if (!dsn) {
    std::fputs("invalid DSN\n", stderr);
    return 2;
  }
  by_signal = std::string_view(argv[2]) == "signal";
  const std::string_view held = argc == 4 ? argv[3] : "";
  set_report_user(User{.id = "install-1", .email = {}, .username = {}, .ip_address = {}, .other = {}});
  ClientOptions options;
  options.dsn = *dsn;
  options.release = "brivon@0.2.1";
  options.shutdown_timeout = std::chrono::seconds(10);
  if (held == "session-lock") options.session_updates_allowed = [] { crash(); return true; };
  static ClientGuard guard;
  guard = start_client(std::move(options));
  if (held == "session-lock") {
    capture_event(new_event());
  } else if (held == "client-locks") {
    detail::run_holding_client_locks(crash);
  } else if (by_signal) {
    fault();
  } else {
    void (*thrower)() = [] { throw std::runtime_error("boom"); };
    [thrower]() noexcept { thrower(); }();
  }
  return 0;
}
