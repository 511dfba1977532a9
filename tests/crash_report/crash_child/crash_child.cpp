// The crashing half of the crash-capture tests: starts a client that reports to the DSN given as
// the first argument, then crashes the way the second argument says:
//   signal          SIGSEGV on Linux, an access violation (a write through a null pointer) on
//                   Windows, on the main thread
//   thread-fault    the same on a std::thread
//   abort           std::abort()
//   terminate       an exception that leaves a noexcept function: std::terminate
//   thread-throw    an exception nothing catches, on a thread of the system's (CreateThread on
//                   Windows)
//   stack-overflow  endless recursion on the main thread
// A third argument sets the circumstances: "session-lock" crashes inside the session's lock,
// through the session gate; "client-locks" holding all of the client's locks; "report-hangs"
// with a before-send hook that never returns for the crash's event, so that the report never
// finishes; "report-hangs-no-watchdog-thread" likewise, with the watchdog's thread refused.
// On Windows the program has no console, like the program it stands for.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "platform/common/crash_report/internal.hpp"
#include "platform/crash_report.hpp"

namespace {

std::string_view kind;

volatile int* volatile null_pointer = nullptr;
volatile int endless = -1;

[[gnu::noinline]] void fault() {
#ifdef _WIN32
  *null_pointer = 1;
#else
  std::raise(SIGSEGV);
#endif
}

[[gnu::noinline]] int recurse(int depth) {
  volatile char room[512];
  room[0] = static_cast<char>(depth);
  if (depth == endless) return 0;
  return recurse(depth + 1) + room[0];
}

void throw_boom() {
  throw std::runtime_error("boom");
}

#ifdef _WIN32
DWORD WINAPI throwing_thread(LPVOID) {
  throw_boom();
  return 0;
}
#else
void* throwing_thread(void*) {
  throw_boom();
  return nullptr;
}
#endif

// The moment of the crash, for the test's bound: a file named by BRIVON_CRASH_MARK appears.
void mark_the_crash() {
  if (const char* mark = std::getenv("BRIVON_CRASH_MARK")) {
    if (std::FILE* file = std::fopen(mark, "w")) std::fclose(file);
  }
}

void crash() {
  mark_the_crash();
  if (kind == "signal") {
    fault();
  } else if (kind == "thread-fault") {
    std::thread(fault).join();
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "thread-throw") {
#ifdef _WIN32
    HANDLE thread = CreateThread(nullptr, 0, throwing_thread, nullptr, 0, nullptr);
    if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
#else
    pthread_t thread;
    if (pthread_create(&thread, nullptr, throwing_thread, nullptr) == 0) pthread_join(thread, nullptr);
#endif
  } else if (kind == "stack-overflow") {
    std::printf("%d\n", recurse(0));
  } else {
    void (*thrower)() = throw_boom;
    [thrower]() noexcept { thrower(); }();  // nothing catches it: std::terminate, with no unwinding
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brivon::platform::crash_report;
  if (argc < 3 || argc > 4) {
    std::fputs("usage: brivon_crash_child <dsn> signal|thread-fault|abort|terminate|thread-throw|stack-overflow "
               "[session-lock|client-locks|report-hangs|report-hangs-no-watchdog-thread]\n",
               stderr);
    return 2;
  }
  auto dsn = parse_dsn(argv[1]);
  if (!dsn) {
    std::fputs("invalid DSN\n", stderr);
    return 2;
  }
  kind = argv[2];
  const std::string_view held = argc == 4 ? argv[3] : "";
  set_report_user(User{.id = "install-1", .email = {}, .username = {}, .ip_address = {}, .other = {}});
  ClientOptions options;
  options.dsn = *dsn;
  options.release = "brivon@0.2.1";
  options.shutdown_timeout = std::chrono::seconds(10);
  if (held == "session-lock") options.session_updates_allowed = [] { crash(); return true; };
  if (held.starts_with("report-hangs")) {
    options.before_send = [](Event event) -> std::optional<Event> {
      while (event.level == Level::Fatal) std::this_thread::sleep_for(std::chrono::hours(1));
      return event;
    };
  }
  if (held == "report-hangs-no-watchdog-thread") detail::refuse_watchdog_thread();
  static ClientGuard guard;
  guard = start_client(std::move(options));
  if (held == "session-lock") {
    capture_event(new_event());
  } else if (held == "client-locks") {
    detail::run_holding_client_locks(crash);
  } else {
    crash();
  }
  return 0;
}
