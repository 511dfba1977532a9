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
//   raised-stack-overflow  (Windows) EXCEPTION_STACK_OVERFLOW raised on the main thread, which
//                   takes the overflow's way through the reporter thread where Wine never calls
//                   a handler for a real overflow
//   smashed-frame   (Windows) an access violation handed to the unhandled-exception filter
//                   with a context whose frame register points away from the stack
//   engine-task     (Windows) the access violation inside a task of the web view engine's,
//                   posted to the host's main-thread queue and run by its message loop
//   delayed-engine-task  (Windows) the same in a task posted with a delay
// A third argument sets the circumstances: "session-lock" crashes inside the session's lock,
// through the session gate; "client-locks" holding all of the client's locks; "report-hangs"
// with a before-send hook that never returns for the crash's event, so that the report never
// finishes; "report-hangs-no-watchdog-thread" likewise, with the watchdog's thread refused and
// the crash only after the fallback timer has run many times; "second-abort" with a hook that
// has another thread call abort() while the crash's event is on its way; "previous-filter"
// (Windows) with an unhandled-exception filter installed before the client's, which makes a
// request of "/previous-filter" to the receiver when it runs; "earlier-envelope" after an
// ordinary event was handed to the client a second before, so that the client may still be
// sending it when the crash comes.
// The client runs with the options the program gives it: its own time-outs, never a test's.
// On Windows the program has no console, like the program it stands for. At the crash it
// makes the file BRIVON_CRASH_MARK names, and writes into it the first and last address of the
// function that is the crash site, where the kind has one; it makes the same file with
// ".abort" appended when SIGABRT is raised.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "platform/common/crash_report/internal.hpp"
#include "platform/crash_report.hpp"
#include "platform/https_client.hpp"
#ifdef _WIN32
#include "platform/win32/framework/webview2/engine.hpp"
#include "platform/win32/framework/win32_app.hpp"
#endif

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

[[gnu::noipa]] int recurse(int depth) {
  volatile char room[512];
  room[0] = static_cast<char>(depth);
  if (depth == endless) return 0;
  return recurse(depth + 1) + room[0];
}

[[gnu::noinline]] void call_abort() {
  std::abort();
}

#ifdef _WIN32
volatile std::size_t room_size = 64;

// A crash whose context has a frame register pointing far from any stack, in a function that
// has one (the alloca needs it). The system's dispatcher walks the frames up to the handler
// that calls the unhandled-exception filter and no farther, so the filter can meet frames that
// nothing checked; here the context is handed to it as system code does from a filter of its
// own (UnhandledExceptionFilter).
[[gnu::noipa]] void smashed_frame() {
  auto* room = static_cast<volatile char*>(__builtin_alloca(room_size));
  room[0] = 1;
  CONTEXT context{};
  RtlCaptureContext(&context);
  context.Rbp = 0x1000;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers{&record, &context};
  UnhandledExceptionFilter(&pointers);
  room[0] = 2;
}

// The host's message window and loop, with one engine task that faults: the fault leaves the
// loop's dispatch for the crash filter, and the loop never ends otherwise.
void fault_in_engine_task(std::chrono::milliseconds delay) {
  namespace win = brivon::platform::framework::win32;
  auto main = win::MainThread::create(L"");
  if (!main) return;
  win::webview2::post_task_after(delay, [] { fault(); });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
#endif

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

#ifdef _WIN32
// The crash site's function for the kind of crash, null when it has none of its own.
void (*crash_site())() {
  if (kind == "signal" || kind == "thread-fault" || kind.ends_with("engine-task")) return fault;
  if (kind == "abort") return call_abort;
  if (kind == "stack-overflow") return reinterpret_cast<void (*)()>(recurse);
  if (kind == "smashed-frame") return smashed_frame;
  return nullptr;
}
#endif

// The moment of the crash, for the test's bound: a file named by BRIVON_CRASH_MARK appears,
// with the crash site's address range.
void mark_the_crash() {
  const char* mark = std::getenv("BRIVON_CRASH_MARK");
  if (mark == nullptr) return;
  std::FILE* file = std::fopen(mark, "w");
  if (file == nullptr) return;
#ifdef _WIN32
  if (void (*site)() = crash_site()) {
    DWORD64 base = 0;
    if (const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(site), &base, nullptr)) {
      std::fprintf(file, "%llx %llx\n", static_cast<unsigned long long>(base + entry->BeginAddress),
                   static_cast<unsigned long long>(base + entry->EndAddress));
    }
  }
#endif
  std::fclose(file);
}

#ifdef _WIN32
using AbortHandler = void (*)(int);
AbortHandler client_abort_handler = nullptr;

// In front of the client's handler: notes that SIGABRT was raised, then passes it on.
void note_abort(int signal) {
  if (const char* mark = std::getenv("BRIVON_CRASH_MARK")) {
    if (std::FILE* file = std::fopen((std::string(mark) + ".abort").c_str(), "w")) std::fclose(file);
  }
  if (client_abort_handler != nullptr) client_abort_handler(signal);
}

std::string previous_filter_url;

LONG WINAPI previous_filter(EXCEPTION_POINTERS*) {
  auto client = brivon::platform::HttpsClient::create(
      brivon::platform::HttpsClientOptions{.timeout = std::chrono::seconds(2), .extra_ca_file = {}});
  if (client) (void)client->get(previous_filter_url);
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

void crash() {
  mark_the_crash();
  if (kind == "signal") {
    fault();
  } else if (kind == "thread-fault") {
    std::thread(fault).join();
  } else if (kind == "abort") {
    call_abort();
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
#ifdef _WIN32
  } else if (kind == "raised-stack-overflow") {
    RaiseException(EXCEPTION_STACK_OVERFLOW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  } else if (kind == "smashed-frame") {
    smashed_frame();
  } else if (kind == "engine-task") {
    fault_in_engine_task(std::chrono::milliseconds(0));
  } else if (kind == "delayed-engine-task") {
    fault_in_engine_task(std::chrono::milliseconds(50));
#endif
  } else {
    void (*thrower)() = throw_boom;
    [thrower]() noexcept { thrower(); }();  // nothing catches it: std::terminate, with no unwinding
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brivon::platform::crash_report;
  if (argc < 3 || argc > 4) {
    std::fputs("usage: brivon_crash_child <dsn> signal|thread-fault|abort|terminate|thread-throw|stack-overflow|"
               "raised-stack-overflow|smashed-frame|engine-task|delayed-engine-task "
               "[session-lock|client-locks|report-hangs|report-hangs-no-watchdog-thread|second-abort|"
               "previous-filter|earlier-envelope]\n",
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
  if (held == "session-lock") options.session_updates_allowed = [] { crash(); return true; };
  if (held.starts_with("report-hangs")) {
    options.before_send = [](Event event) -> std::optional<Event> {
      while (event.level == Level::Fatal) std::this_thread::sleep_for(std::chrono::hours(1));
      return event;
    };
  }
  if (held == "second-abort") {
    options.before_send = [](Event event) -> std::optional<Event> {
      if (event.level == Level::Fatal) {
        std::thread(call_abort).detach();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // time for it to reach its handler
      }
      return event;
    };
  }
  if (held == "report-hangs-no-watchdog-thread") {
    detail::refuse_watchdog_thread();
#ifdef _WIN32
    detail::set_fallback_timer_period(std::chrono::milliseconds(50));
#endif
  }
#ifdef _WIN32
  if (held == "previous-filter") {
    previous_filter_url = dsn->scheme + "://" + dsn->host + ":" + dsn->port + "/previous-filter";
    SetUnhandledExceptionFilter(previous_filter);
  }
#endif
  static ClientGuard guard;
  guard = start_client(std::move(options));
#ifdef _WIN32
  client_abort_handler = std::signal(SIGABRT, note_abort);
#endif
  if (held == "report-hangs-no-watchdog-thread") {
    // Long enough for the fallback timer to have run several times: it holds its bound after
    // any uptime.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  if (held == "earlier-envelope") {
    // Not an error: the session's state stays out of it.
    Event earlier = new_event();
    earlier.level = Level::Info;
    earlier.message = "earlier";
    capture_event(std::move(earlier));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (held == "session-lock") {
    capture_event(new_event());
  } else if (held == "client-locks") {
    detail::run_holding_client_locks(crash);
  } else {
    crash();
  }
  return 0;
}
