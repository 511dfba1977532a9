// Fatal signals become crash events. The handler runs on its own stack (so a stack overflow
// can still be reported), sends what it can within the client's shutdown time, then lets the
// signal take the process down as it would have.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/common/crash_report/internal.hpp"

namespace brivon::platform::crash_report::detail {
namespace {

constexpr std::array<int, 5> FATAL_SIGNALS = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::array<struct sigaction, FATAL_SIGNALS.size()> previous_actions{};
bool installed = false;
std::vector<char> alternate_stack;

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return fmt::format("signal {}", signal);
  }
}

// Should the report itself hang (the crash may have left one of the client's locks held), the
// alarm's default action still ends the process.
constexpr unsigned REPORT_DEADLINE_SECONDS = 5;

void on_fatal_signal(int signal, siginfo_t*, void*) {
  alarm(REPORT_DEADLINE_SECONDS);
  const char* description = strsignal(signal);
  capture_crash(signal_name(signal), description != nullptr ? description : "fatal signal", capture_current_stack(2),
                Mechanism{.type = "signalhandler", .handled = false, .synthetic = true});
  // SA_RESETHAND put the default action back: returning re-runs the fault, and a raised signal
  // is delivered again once this handler returns.
  raise(signal);
}

std::string base_name(const char* path) {
  if (path == nullptr) return {};
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

Stacktrace capture_current_stack(int skip) {
  std::array<void*, 64> addresses{};
  const int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
  Stacktrace stack;
  for (int i = count - 1; i > skip; --i) {
    Frame frame;
    frame.instruction_addr = fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(addresses[static_cast<std::size_t>(i)]));
    Dl_info info{};
    if (dladdr(addresses[static_cast<std::size_t>(i)], &info) != 0) {
      // Only the module's file name: its folder may carry the user's name.
      frame.package = base_name(info.dli_fname);
      if (info.dli_sname != nullptr) {
        int status = 0;
        char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        frame.function = status == 0 && readable != nullptr ? readable : info.dli_sname;
        std::free(readable);
      }
    }
    stack.frames.push_back(std::move(frame));
  }
  return stack;
}

void install_system_crash_handlers() {
  if (installed) return;
  alternate_stack.resize(static_cast<std::size_t>(SIGSTKSZ) + 64 * 1024);
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(FATAL_SIGNALS[i], &action, &previous_actions[i]);
  }
  installed = true;
}

void remove_system_crash_handlers() {
  if (!installed) return;
  for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) sigaction(FATAL_SIGNALS[i], &previous_actions[i], nullptr);
  installed = false;
}

}  // namespace brivon::platform::crash_report::detail
