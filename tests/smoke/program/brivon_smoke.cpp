// brivon_smoke.exe: runs the sections one after the other, each on a thread of its own with a
// time bound, prints a summary and exits with 0 only when every check passed.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/support/system_error.hpp"
#include "tests/smoke/program/smoke.hpp"

namespace brivon::smoke {
namespace {

std::mutex& output_mutex() {
  static std::mutex instance;
  return instance;
}

struct Section {
  std::string_view title;
  std::chrono::seconds bound;
  void (*body)(Checks&);
};

// Generous bounds: a DDC/CI call takes some 50 ms per monitor, the first WebView2 environment of
// a user a few seconds. They exist so that a call that never returns cannot hang the run.
constexpr Section SECTIONS[] = {
    {"DDC/CI monitors (dxva2, user32)", std::chrono::seconds(60), &check_ddc_monitors},
    {"WMI queries (ROOT\\WMI)", std::chrono::seconds(60), &check_wmi_queries},
    {"Toast notification", std::chrono::seconds(30), &check_toast},
    {"WebView2 runtime", std::chrono::seconds(90), &check_webview2},
};

struct Run {
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;
  Checks checks;
};

// Runs one section on its own thread and waits for it at most its bound. A section that overruns
// is left behind (its later lines are dropped) and counted as one failure.
Tally run_section(const Section& section, bool& overran) {
  print_line(fmt::format("== {} ==", section.title));
  auto run = std::make_shared<Run>();
  try {
    std::thread([run, body = section.body] {
      try {
        body(run->checks);
      } catch (const std::exception& error) {
        run->checks.fail("unexpected exception", error.what());
      } catch (...) {
        run->checks.fail("unexpected exception", "not a std::exception");
      }
      {
        const std::lock_guard hold(run->mutex);
        run->finished = true;
      }
      run->finished_signal.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    run->checks.fail("start the section's thread", support::thread_error_text(error));
    return run->checks.close();
  }
  std::unique_lock hold(run->mutex);
  if (!run->finished_signal.wait_for(hold, section.bound, [&] { return run->finished; })) {
    hold.unlock();
    run->checks.fail(section.title, fmt::format("did not finish within {} s", section.bound.count()));
    overran = true;
  }
  return run->checks.close();
}

}  // namespace

void print_line(std::string_view text) {
  const std::lock_guard hold(output_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Checks::print(std::string_view mark, std::string_view check, std::string_view detail) {
  if (detail.empty()) {
    print_line(fmt::format("{}  {}", mark, check));
  } else {
    print_line(fmt::format("{}  {}: {}", mark, check, detail));
  }
}

void Checks::pass(std::string_view check, std::string_view detail) {
  const std::lock_guard hold(mutex_);
  if (closed_) return;
  ++tally_.passed;
  print("pass", check, detail);
}

void Checks::fail(std::string_view check, std::string_view error) {
  const std::lock_guard hold(mutex_);
  if (closed_) return;
  ++tally_.failed;
  print("fail", check, error);
}

void Checks::info(std::string_view text) {
  const std::lock_guard hold(mutex_);
  if (closed_) return;
  print_line(fmt::format("      {}", text));
}

Tally Checks::close() {
  const std::lock_guard hold(mutex_);
  closed_ = true;
  return tally_;
}

std::string hresult_text(std::uint32_t hresult) {
  return support::windows_error_text(hresult);
}

}  // namespace brivon::smoke

int main() {
  using namespace brivon::smoke;
  // Monitor names and error texts are UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  print_line("Brivon smoke test " BRIVON_APP_VERSION ": the Windows layers against this machine");

  Tally total;
  bool overran = false;
  for (const Section& section : SECTIONS) {
    const Tally tally = run_section(section, overran);
    total.passed += tally.passed;
    total.failed += tally.failed;
  }
  print_line(fmt::format("brivon_smoke: {} passed, {} failed", total.passed, total.failed));
  const int status = total.failed == 0 && total.passed > 0 ? 0 : 1;
  if (overran) {
    // A thread is still inside a system call that did not return: end here rather than wait for
    // it in the process's exit.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  }
  return status;
}
