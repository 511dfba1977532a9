// Quit on the Win32 host: the program of tests/framework/win32/quit_app.cpp sends what its
// reporting state owes to a loopback receiver and ends within the bound
// (tests/framework/quit_cases.hpp), when it quits and when the user's session ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/framework/autostart.hpp"
#include "tests/framework/quit_cases.hpp"
#include "tests/framework/win32/child_process.hpp"

namespace {

namespace w32 = brivon::platform::framework::win32;
using brivon::testing::QuitCase;
using brivon::testing::QuitEnd;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
}

std::wstring wide(const std::string& text) { return {text.begin(), text.end()}; }

// Starts the program with `arguments` and its output in `output`, and follows it from its start
// through its quit (the mark file) to its end; `at_mark`, when given, runs once the mark is there.
QuitEnd run_quit_program(const std::wstring& arguments, const std::filesystem::path& mark,
                         const std::filesystem::path& output,
                         const std::function<void(const PROCESS_INFORMATION&)>& at_mark = {}) {
  QuitEnd end;
  auto own = w32::own_executable();
  if (!own) return end;
  const std::filesystem::path program =
      std::filesystem::path(*own).parent_path() / L"brivon_framework_win32_quit_app.exe";
  std::filesystem::remove(mark);
  const auto started = Clock::now();
  const auto made = brivon::testing::start_with_output(program, arguments, output);
  if (!made) return end;
  const PROCESS_INFORMATION process = *made;
  std::optional<Clock::time_point> quit;
  DWORD waited = WAIT_TIMEOUT;
  while (waited == WAIT_TIMEOUT) {
    if (!quit && std::filesystem::exists(mark)) {
      quit = Clock::now();
      if (at_mark) at_mark(process);
    }
    if (quit ? since(*quit) > brivon::testing::QUIT_GIVE_UP : since(started) > brivon::testing::START_GIVE_UP) break;
    waited = WaitForSingleObject(process.hProcess, 10);
  }
  if (!quit && std::filesystem::exists(mark)) quit = Clock::now();
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  end.quit = quit.has_value();
  end.ended = waited == WAIT_OBJECT_0;
  end.code = code;
  end.took = quit ? since(*quit) : std::chrono::milliseconds(0);
  return end;
}

// The program's output goes with a failed test; the mark and the output file go in any case.
void show_output_on_failure_and_clean_up(const std::filesystem::path& mark, const std::filesystem::path& output) {
  if (::testing::Test::HasFailure()) {
    std::ifstream log(output);
    std::cout << "--- the program's output\n" << log.rdbuf() << "\n";
  }
  std::error_code ignored;
  std::filesystem::remove(mark, ignored);
  std::filesystem::remove(output, ignored);
}

class Win32QuitTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(Win32QuitTest, SettlesWhatTheReportsOweAndEndsWithinTheBound) {
  const QuitCase& c = GetParam();
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  if (!c.receiver_answers) receiver->hold(true);
  const auto folder = std::filesystem::temp_directory_path();
  const auto mark = folder / L"brivon-quit-mark";
  const auto output = folder / L"brivon-quit-output.txt";
  const QuitEnd end = run_quit_program(L"reports " + wide(receiver->dsn()) + (c.reports ? L" on " : L" off ") +
                                           wide(c.holder) + L" " + w32::quote_argument(mark.wstring()),
                                       mark, output);
  receiver->hold(false);
  brivon::testing::check_quit(c, *receiver, end);
  show_output_on_failure_and_clean_up(mark, output);
}

// A DLL whose detach code waits for one of its threads (detach_lock.cpp) does not hold the end up:
// the process ends without running any DLL's detach code.
TEST(Win32Quit, NoDllDetachCodeHoldsTheEndUp) {
  const auto folder = std::filesystem::temp_directory_path();
  const auto mark = folder / L"brivon-quit-detach-mark";
  const auto output = folder / L"brivon-quit-detach-output.txt";
  const QuitEnd end = run_quit_program(L"detach " + w32::quote_argument(mark.wstring()), mark, output);
  ASSERT_TRUE(end.quit) << "the program did not get as far as its quit";
  EXPECT_TRUE(end.ended) << "the program still ran " << brivon::testing::QUIT_GIVE_UP.count() << " ms after its quit";
  EXPECT_EQ(end.code, 0U);
  EXPECT_LT(end.took, brivon::testing::QUIT_BOUND) << "the quit took " << end.took.count() << " ms";
  show_output_on_failure_and_clean_up(mark, output);
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32QuitTest, ::testing::ValuesIn(brivon::testing::QUIT_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

// --- the session's end ---------------------------------------------------------------------------

// The top-level windows of a process, as the system finds them to tell them the session ends.
std::vector<HWND> top_level_windows(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == wanted->process) wanted->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What Windows (or an installer's Restart Manager) sends every top-level window of the process:
// WM_QUERYENDSESSION, whose answers say whether the end goes ahead, then WM_ENDSESSION with
// `ending`. Answers whether every window agreed to the end.
bool tell_session_end(DWORD process, bool ending, LPARAM how) {
  const auto windows = top_level_windows(process);
  if (windows.empty()) return false;
  bool agreed = true;
  for (HWND window : windows) {
    DWORD_PTR answer = FALSE;
    if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, how, SMTO_NORMAL, 10000, &answer) == 0 || answer == FALSE) {
      agreed = false;
    }
  }
  // The first window of ours that hears the end ends the process inside the message: the later
  // ones are gone by then.
  for (HWND window : windows) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, ending ? TRUE : FALSE, how, SMTO_NORMAL, 10000, &ignored);
  }
  return agreed;
}

std::wstring session_end_arguments(const brivon::testing::LoopbackReceiver& receiver,
                                   const std::filesystem::path& mark) {
  return L"reports " + wide(receiver.dsn()) + L" on none " + w32::quote_argument(mark.wstring()) + L" wait";
}

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SessionEnd {
  const char* name;
  LPARAM how;
  friend void PrintTo(const SessionEnd& end, std::ostream* out) { *out << end.name; }
};

class Win32SessionEndTest : public ::testing::TestWithParam<SessionEnd> {};

// The session's end (a shutdown or restart, a sign-out, an installer's Restart Manager) ends the
// program as its quit does, before the message returns: the session's end and the queued counter
// reach the receiver, and the process ends with 0 within the bound.
TEST_P(Win32SessionEndTest, EndsTheProgramAsAQuitDoes) {
  const SessionEnd& end_of = GetParam();
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  const auto folder = std::filesystem::temp_directory_path();
  const auto mark = folder / L"brivon-session-end-mark";
  const auto output = folder / L"brivon-session-end-output.txt";
  bool agreed = false;
  const QuitEnd end = run_quit_program(session_end_arguments(*receiver, mark), mark, output,
                                       [&](const PROCESS_INFORMATION& process) {
                                         agreed = tell_session_end(process.dwProcessId, true, end_of.how);
                                       });
  EXPECT_TRUE(agreed) << "a window of the program refused the end";
  brivon::testing::check_quit(brivon::testing::QUIT_CASES[0], *receiver, end);
  EXPECT_THAT(text_of(output), ::testing::HasSubstr("the session ends\n"));
  show_output_on_failure_and_clean_up(mark, output);
}

INSTANTIATE_TEST_SUITE_P(Ends, Win32SessionEndTest,
                         ::testing::Values(SessionEnd{"ShutdownOrRestart", 0},
                                           SessionEnd{"SignOut", static_cast<LPARAM>(ENDSESSION_LOGOFF)},
                                           SessionEnd{"RestartManager", ENDSESSION_CLOSEAPP}),
                         [](const auto& param) { return std::string(param.param.name); });

// WM_ENDSESSION with FALSE: the end was cancelled, and the program goes on as before (its
// reporting state is still there for the end that follows).
TEST(Win32SessionEnd, ACancelledEndChangesNothing) {
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  const auto folder = std::filesystem::temp_directory_path();
  const auto mark = folder / L"brivon-session-cancel-mark";
  const auto output = folder / L"brivon-session-cancel-output.txt";
  bool ran_on = false;
  const QuitEnd end =
      run_quit_program(session_end_arguments(*receiver, mark), mark, output, [&](const PROCESS_INFORMATION& process) {
        tell_session_end(process.dwProcessId, false, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        DWORD_PTR ignored = 0;
        const auto windows = top_level_windows(process.dwProcessId);
        ran_on = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT && !windows.empty() &&
                 SendMessageTimeoutW(windows.front(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0;
        (void)tell_session_end(process.dwProcessId, true, 0);
      });
  EXPECT_TRUE(ran_on) << "the program did not go on running after the cancelled end";
  brivon::testing::check_quit(brivon::testing::QUIT_CASES[0], *receiver, end);
  show_output_on_failure_and_clean_up(mark, output);
}

}  // namespace
