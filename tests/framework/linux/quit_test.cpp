// Quit on the GTK host: the program of tests/framework/linux/quit_app.cpp, on an X server of the
// test suite's own, sends what its reporting state owes to a loopback receiver and ends within
// the bound (tests/framework/quit_cases.hpp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/framework/linux/temp_folder.hpp"
#include "tests/framework/quit_cases.hpp"

extern char** environ;

namespace {

using brivon::testing::QuitCase;
using brivon::testing::QuitEnd;
using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> arguments, const std::filesystem::path& output, int extra_fd = -1) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

std::chrono::milliseconds since(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
}

// The suites' X server and the quit program's run.
class GtkQuitProgram : public ::testing::Test {
 protected:
  // One X server for the suite, its display given to the programs through DISPLAY.
  static void SetUpTestSuite() {
    int display[2];
    if (pipe2(display, O_CLOEXEC) != 0) return;
    folder_ = new brivon::testing::framework::TempFolder();
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
                  folder_->path() / "xvfb.log", display[1]);
    close(display[1]);
    std::string number;
    char c = 0;
    while (xvfb_ > 0 && read(display[0], &c, 1) == 1 && c != '\n') number += c;
    close(display[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    has_display_ = !number.empty();
  }

  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    delete folder_;
  }

  // Starts the program and follows it from its start through its quit (the mark file) to its
  // end; `at_mark`, when given, runs once the mark is there (with the program's pid).
  static QuitEnd run_quit_program(const QuitCase& c, const std::string& dsn, bool waits = false,
                                  const std::function<void(pid_t)>& at_mark = {}) {
    QuitEnd end;
    const auto mark = folder_->path() / "quit-mark";
    std::filesystem::remove(mark);
    std::filesystem::remove(output());
    const auto started = Clock::now();
    std::vector<std::string> arguments{BRIVON_QUIT_APP, dsn, c.reports ? "on" : "off", c.holder, mark.string()};
    if (waits) arguments.emplace_back("wait");
    const pid_t pid = spawn(arguments, output());
    if (pid <= 0) return end;
    std::optional<Clock::time_point> quit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (!quit && std::filesystem::exists(mark)) {
        quit = Clock::now();
        if (at_mark) at_mark(pid);
      }
      if (quit ? since(*quit) > brivon::testing::QUIT_GIVE_UP : since(started) > brivon::testing::START_GIVE_UP) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        end.quit = quit.has_value();
        return end;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!quit && std::filesystem::exists(mark)) quit = Clock::now();
    end.quit = quit.has_value();
    end.ended = true;
    end.code = WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status)) : 128U + WTERMSIG(status);
    end.took = quit ? since(*quit) : std::chrono::milliseconds(0);
    return end;
  }

  static std::filesystem::path output() { return folder_->path() / "quit_app.log"; }
  static std::string output_text() {
    std::ifstream log(output());
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  }

  static inline brivon::testing::framework::TempFolder* folder_ = nullptr;
  static inline pid_t xvfb_ = -1;
  static inline bool has_display_ = false;
};

class GtkQuitTest : public GtkQuitProgram, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(GtkQuitTest, SettlesWhatTheReportsOweAndEndsWithinTheBound) {
  if (!has_display_) GTEST_SKIP() << "no X server (Xvfb) to run the program on";
  const QuitCase& c = GetParam();
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  if (!c.receiver_answers) receiver->hold(true);
  const QuitEnd end = run_quit_program(c, receiver->dsn());
  receiver->hold(false);
  brivon::testing::check_quit(c, *receiver, end);
  if (HasFailure()) std::cout << "--- the program's output\n" << output_text() << "\n";
}

// The session manager ends a program with SIGTERM; SIGINT and SIGHUP (a terminal's) end it the
// same way: the session-end handler, then the end of a quit.
class GtkSessionEndTest : public GtkQuitProgram, public ::testing::WithParamInterface<int> {};

TEST_P(GtkSessionEndTest, ASignalEndsTheProgramAsAQuitDoes) {
  if (!has_display_) GTEST_SKIP() << "no X server (Xvfb) to run the program on";
  const int signal_number = GetParam();
  const QuitCase& c = brivon::testing::QUIT_CASES[0];
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  const QuitEnd end =
      run_quit_program(c, receiver->dsn(), true, [signal_number](pid_t pid) { kill(pid, signal_number); });
  brivon::testing::check_quit(c, *receiver, end);
  EXPECT_THAT(output_text(), ::testing::HasSubstr("the session ends\n"));
  if (HasFailure()) std::cout << "--- the program's output\n" << output_text() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, GtkSessionEndTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

INSTANTIATE_TEST_SUITE_P(Cases, GtkQuitTest, ::testing::ValuesIn(brivon::testing::QUIT_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
