// Fatal signals become crash events. The handler runs on its own stack (so a stack overflow
// can still be reported), sends what it can until shortly before the crash's deadline, then lets
// the signal take the process down as it would have. A watchdog thread, idle until a crash arms it,
// ends the process should the report hang.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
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

sem_t watchdog_wake;
std::atomic<bool> watchdog_running{false};
std::atomic<bool> watchdog_armed{false};
std::atomic<int> watchdog_signal{SIGABRT};
std::atomic<bool> watchdog_thread_refused{false};

// Ends the process by `signal` with its default action, as the crash would have.
[[noreturn]] void end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void* run_watchdog(void*) {
  while (sem_wait(&watchdog_wake) != 0 && errno == EINTR) {
  }
  // The deadline the crash fixed when it armed this thread, which the report's wait also ends by.
  const auto deadline = crash_deadline();
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    const timespec wait{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                        .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    nanosleep(&wait, nullptr);
  }
  end_by_signal(watchdog_signal.load());
}

// Started once and never stopped: a thread started in a crashed process might not start.
void start_watchdog() {
  if (watchdog_running.load() || watchdog_thread_refused.load() || sem_init(&watchdog_wake, 0, 0) != 0) return;
  // Every signal blocked: the process's signals go to the threads that handle them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, run_watchdog, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (started) {
    pthread_setname_np(thread, "brivon-crash-wd");
    watchdog_running.store(true);
  } else {
    sem_destroy(&watchdog_wake);
  }
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
  arm_crash_watchdog(static_cast<unsigned>(signal));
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

// The GNU build id among the notes of one PT_NOTE segment, empty when there is none.
std::string_view build_id_in(const char* notes, std::size_t size) {
  auto align = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof(header));
    const std::size_t name_at = at + sizeof(header);
    const std::size_t desc_at = name_at + align(header.n_namesz);
    const std::size_t next = desc_at + align(header.n_descsz);
    if (desc_at > size || header.n_descsz > size - desc_at) break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
      return {notes + desc_at, header.n_descsz};
    }
    at = next;
  }
  return {};
}

struct ImageSearch {
  const std::vector<std::uint64_t>* addresses = nullptr;
  std::vector<std::pair<std::size_t, DebugImage>> found;  // with the index of the first address in it
};

int add_image(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ImageSearch*>(data);
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  std::string_view build_id;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD) {
      low = std::min<std::uint64_t>(low, segment.p_vaddr & ~std::uint64_t{0xFFF});
      high = std::max<std::uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    } else if (segment.p_type == PT_NOTE && build_id.empty()) {
      build_id = build_id_in(reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz);
    }
  }
  if (low >= high) return 0;
  const std::uint64_t start = info->dlpi_addr + low;
  const std::uint64_t end = info->dlpi_addr + high;
  const auto& addresses = *search->addresses;
  const auto inside = std::ranges::find_if(addresses, [&](std::uint64_t a) { return a >= start && a < end; });
  if (inside == addresses.end()) return 0;
  DebugImage image;
  image.type = "elf";
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    image.code_file = base_name(info->dlpi_name);
  } else {
    // The program itself has no name here.
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length > 0) image.code_file = base_name(path.data());
  }
  image.image_addr = start;
  image.image_size = end - start;
  if (!build_id.empty()) {
    image.code_id = hex_bytes(build_id);
    image.debug_id = elf_debug_id(build_id);
  }
  search->found.emplace_back(static_cast<std::size_t>(inside - addresses.begin()), std::move(image));
  return 0;
}

}  // namespace

std::vector<DebugImage> debug_images_for(const std::vector<std::uint64_t>& addresses) {
  ImageSearch search;
  search.addresses = &addresses;
  dl_iterate_phdr(add_image, &search);
  std::ranges::sort(search.found, {}, &std::pair<std::size_t, DebugImage>::first);
  std::vector<DebugImage> images;
  for (auto& [index, image] : search.found) images.push_back(std::move(image));
  return images;
}

void arm_crash_watchdog(unsigned code) {
  if (watchdog_armed.exchange(true)) return;
  (void)crash_deadline();  // fixed now, at the crash
  watchdog_signal.store(static_cast<int>(code));
  if (watchdog_running.load()) {
    sem_post(&watchdog_wake);
  } else {
    // No watchdog thread: the alarm's default action ends the process instead.
    alarm(static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(CRASH_DEADLINE).count()));
  }
}

void refuse_watchdog_thread() {
  watchdog_thread_refused.store(true);
}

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
  start_watchdog();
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
