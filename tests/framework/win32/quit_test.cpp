// Quit on the Win32 host: the program of tests/framework/win32/quit_app.cpp sends what its
// reporting state owes to a loopback receiver and ends within the bound
// (tests/framework/quit_cases.hpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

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
// through its quit (the mark file) to its end.
QuitEnd run_quit_program(const std::wstring& arguments, const std::filesystem::path& mark,
                         const std::filesystem::path& output) {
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
    if (!quit && std::filesystem::exists(mark)) quit = Clock::now();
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

}  // namespace
