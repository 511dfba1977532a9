// Single instance between real processes (tests/framework/win32/instance_app.cpp beside this
// executable, which starts through the real start path): the hand-over at any moment of the
// first instance's life, and the launches that cannot be handed over; and the running instance's
// side of the hand-over channel, which any local process may write to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/win32/framework/autostart.hpp"
#include "platform/win32/framework/single_instance.hpp"
#include "platform/win32/framework/win32_app.hpp"
#include "platform/win32/wide.hpp"
#include "tests/framework/win32/fake_web_view.hpp"

namespace brivon::testing {
namespace {

namespace fw = brivon::platform::framework;
namespace w32 = brivon::platform::framework::win32;
using platform::win32::to_utf8;
using Clock = std::chrono::steady_clock;

std::filesystem::path beside_this_program(const wchar_t* name) {
  auto own = w32::own_executable();
  return std::filesystem::path(*own).parent_path() / name;
}

struct Process {
  HANDLE handle = nullptr;
  ~Process() {
    if (handle) {
      if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) TerminateProcess(handle, 99);
      CloseHandle(handle);
    }
  }
  std::optional<DWORD> wait(DWORD ms) {
    if (WaitForSingleObject(handle, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    return code;
  }
};

// Starts `program` in `folder`; its standard error goes to `errors` when one is named.
bool start(Process& process, const std::filesystem::path& program, const std::vector<std::wstring>& args,
           const std::filesystem::path& folder, const std::filesystem::path& errors = {}) {
  std::wstring command = w32::quote_argument(program.wstring());
  for (const auto& arg : args) command += L" " + w32::quote_argument(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE error_file = nullptr;
  if (!errors.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    error_file = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (error_file == INVALID_HANDLE_VALUE) return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = error_file;
  }
  PROCESS_INFORMATION info{};
  const BOOL made = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, error_file != nullptr, 0, nullptr,
                                   folder.c_str(), &startup, &info);
  if (error_file) CloseHandle(error_file);
  if (!made) return false;
  CloseHandle(info.hThread);
  process.handle = info.hProcess;
  return true;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of instance_app processes: their identifier, mode and record files, in a folder of
// their own that goes with the scenario.
class Scenario {
 public:
  explicit Scenario(const std::string& name, const std::wstring& mode = L"") {
    const std::string tag = name + "-" + std::to_string(GetCurrentProcessId());
    work = std::filesystem::temp_directory_path() / ("brivon-instance-" + tag);
    std::filesystem::create_directories(work);
    record = work / "record.txt";
    identifier = L"com.kelpwork.brivon.instance-" + platform::win32::to_wide(tag);
    SetEnvironmentVariableW(L"BRIVON_TEST_IDENTIFIER", identifier.c_str());
    SetEnvironmentVariableW(L"BRIVON_TEST_RECORD", record.c_str());
    SetEnvironmentVariableW(L"BRIVON_TEST_MODE", mode.c_str());
  }
  ~Scenario() {
    SetEnvironmentVariableW(L"BRIVON_TEST_MODE", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  }
  [[nodiscard]] std::filesystem::path file(const char* suffix) const {
    auto path = record;
    path += suffix;
    return path;
  }
  // Waits until `path` exists while `process` runs.
  ::testing::AssertionResult wait_for(const std::filesystem::path& path, Process& process,
                                      std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto deadline = Clock::now() + limit;
    while (!std::filesystem::exists(path)) {
      if (process.wait(0)) return ::testing::AssertionFailure() << "the instance ended before " << path.string();
      if (Clock::now() >= deadline) return ::testing::AssertionFailure() << "no " << path.string();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
  }
  bool launch(Process& process, const std::vector<std::wstring>& args = {}, const std::filesystem::path& folder = {},
              const std::filesystem::path& errors = {}) const {
    return start(process, program, args, folder.empty() ? work : folder, errors);
  }

  std::filesystem::path program = beside_this_program(L"brivon_framework_win32_instance_app.exe");
  std::filesystem::path work;
  std::filesystem::path record;
  std::wstring identifier;
};

TEST(Win32SingleInstance, ASecondLaunchHandsItsArgumentsAndFolderToTheFirstAndEndsWith0) {
  Scenario test("handover");
  ASSERT_TRUE(std::filesystem::exists(test.program)) << test.program.string();
  const auto folder = test.work / L"Zoë's launch ☀ folder";
  std::filesystem::create_directories(folder);

  Process first;
  ASSERT_TRUE(test.launch(first));
  ASSERT_TRUE(test.wait_for(test.file(".ready"), first));

  const std::vector<std::wstring> args{L"--show", L"a \"quoted\" word", L"ünïcødé ☀", L"C:\\trailing\\"};
  Process second;
  ASSERT_TRUE(test.launch(second, args, folder));
  EXPECT_EQ(second.wait(30000), 0u) << "the second launch ends with status 0";
  EXPECT_EQ(first.wait(30000), 0u) << "the first instance took the launch";

  const auto lines = lines_of(test.record);
  ASSERT_EQ(lines.size(), 2 + args.size());
  EXPECT_EQ(std::filesystem::path(std::u8string(lines[0].begin(), lines[0].end())), folder);
  EXPECT_THAT(lines[1], ::testing::EndsWith("brivon_framework_win32_instance_app.exe"));
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[2 + i], to_utf8(args[i]));
  EXPECT_EQ(lines_of(test.file(".ready")).size(), 1u) << "the second launch never reached the set-up hook";
  // The start path made the process per-monitor DPI aware before any window existed (the second
  // form where Windows has it; Wine has the first).
  EXPECT_THAT(lines_of(test.file(".dpi")), ::testing::ElementsAre(::testing::StartsWith("awareness 2 set before")));
}

TEST(Win32SingleInstance, ALaunchWhileTheFirstIsStillStartingIsHeldUntilItsSetUpAndEndsWith0) {
  // The first instance has its message window but pumps messages before its loop (as while it
  // waits for the web view's environment, or shows the missing-runtime message).
  Scenario test("starting", L"slow-start");
  Process first;
  ASSERT_TRUE(test.launch(first));
  ASSERT_TRUE(test.wait_for(test.file(".starting"), first));

  Process second;
  ASSERT_TRUE(test.launch(second, {L"--early"}));
  EXPECT_EQ(second.wait(30000), 0u) << "the launch was taken before the loop started";
  EXPECT_FALSE(std::filesystem::exists(test.file(".order"))) << "and not delivered before the set-up hook";

  std::ofstream(test.file(".go")) << "go\n";
  EXPECT_EQ(first.wait(30000), 0u) << "the held launch reached the callback";
  EXPECT_THAT(lines_of(test.file(".order")), ::testing::ElementsAre("set-up", "launch"));
  EXPECT_THAT(lines_of(test.record), ::testing::Contains("--early"));
}

// Starts the first instance of a "linger" scenario and makes it quit through a launch: it then
// reads messages for `linger_ms` more before it ends.
void start_ending_instance(Scenario& test, Process& first, const wchar_t* linger_ms) {
  SetEnvironmentVariableW(L"BRIVON_TEST_LINGER_MS", linger_ms);
  ASSERT_TRUE(test.launch(first));
  ASSERT_TRUE(test.wait_for(test.file(".ready"), first));
  Process quitting;
  ASSERT_TRUE(test.launch(quitting));
  ASSERT_EQ(quitting.wait(30000), 0u);
  ASSERT_TRUE(test.wait_for(test.record, first));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(Win32SingleInstance, ALaunchThatMeetsAnEndingInstanceWaitsForItAndStartsAsTheFirst) {
  Scenario test("ending", L"linger");
  Process first;
  ASSERT_NO_FATAL_FAILURE(start_ending_instance(test, first, L"2000"));
  ASSERT_FALSE(first.wait(0).has_value()) << "the first instance is still on its way out";

  SetEnvironmentVariableW(L"BRIVON_TEST_MODE", L"");
  Process next;
  ASSERT_TRUE(test.launch(next));
  EXPECT_EQ(first.wait(10000), 0u);
  // The waiting launch became the first instance: it ran its own set-up hook.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (lines_of(test.file(".ready")).size() < 2 && Clock::now() < deadline && !next.wait(0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto ready = lines_of(test.file(".ready"));
  ASSERT_EQ(ready.size(), 2u) << "the launch did not start as the first instance";
  EXPECT_NE(ready[0], ready[1]);

  // And it takes launches in its turn.
  std::filesystem::remove(test.record);
  Process last;
  ASSERT_TRUE(test.launch(last, {L"--last"}));
  EXPECT_EQ(last.wait(30000), 0u);
  EXPECT_EQ(next.wait(30000), 0u);
  EXPECT_THAT(lines_of(test.record), ::testing::Contains("--last"));
}

TEST(Win32SingleInstance, ALaunchWhileAStartUpErrorIsShownWaitsForThatInstanceAndStartsInItsPlace) {
  // The first instance holds the name but cannot start: its set-up hook failed, or there is no
  // WebView2 Runtime. While the user reads the error box, a launch must not be taken by it.
  for (const wchar_t* mode : {L"fail-setup", L"no-runtime"}) {
    SCOPED_TRACE(to_utf8(mode));
    Scenario test(to_utf8(mode) + "-box", mode);
    Process first;
    ASSERT_TRUE(test.launch(first));
    ASSERT_TRUE(test.wait_for(test.file(".told"), first));

    SetEnvironmentVariableW(L"BRIVON_TEST_MODE", L"");
    Process next;
    const auto errors = test.work / "errors.txt";
    ASSERT_TRUE(test.launch(next, {}, {}, errors));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(next.wait(0).has_value()) << "the launch was taken by the instance that is ending";

    std::ofstream(test.file(".go")) << "go\n";
    EXPECT_EQ(first.wait(15000), 101u);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (lines_of(test.file(".ready")).empty() && Clock::now() < deadline && !next.wait(0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(lines_of(test.file(".ready")).size(), 1u)
        << "the launch did not start in its place: " << text_of(errors);

    Process last;
    ASSERT_TRUE(test.launch(last, {L"--last"}));
    EXPECT_EQ(last.wait(30000), 0u);
    EXPECT_EQ(next.wait(30000), 0u);
    EXPECT_THAT(lines_of(test.record), ::testing::Contains("--last"));
  }
}

TEST(Win32SingleInstance, AnInstanceThatDoesNotEndIsWaitedOnForTenSecondsAndTheLaunchSaysSo) {
  Scenario test("stuck", L"linger");
  Process first;
  ASSERT_NO_FATAL_FAILURE(start_ending_instance(test, first, L"20000"));

  SetEnvironmentVariableW(L"BRIVON_TEST_MODE", L"");
  Process next;
  const auto errors = test.work / "errors.txt";
  const auto started = Clock::now();
  ASSERT_TRUE(test.launch(next, {}, {}, errors));
  EXPECT_EQ(next.wait(20000), 101u);
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(9500)) << "it waited for the ending instance";
  EXPECT_LT(waited, std::chrono::seconds(15)) << "but no longer than its bound";
  EXPECT_THAT(text_of(errors), ::testing::HasSubstr("the running instance is ending but has not ended within 10 s"));
  EXPECT_FALSE(first.wait(0).has_value());
}

TEST(Win32SingleInstance, ALaunchThatMeetsAnInstanceEndingWithoutReadingMessagesWaitsForItsWindowToGo) {
  // The first instance's loop is over and its teardown reads no more messages: the launch's
  // message is never answered, and the window goes with the process.
  Scenario test("stalled", L"stall");
  Process first;
  ASSERT_NO_FATAL_FAILURE(start_ending_instance(test, first, L"5000"));
  ASSERT_FALSE(first.wait(0).has_value()) << "the first instance is still on its way out";

  SetEnvironmentVariableW(L"BRIVON_TEST_MODE", L"");
  Process next;
  const auto errors = test.work / "errors.txt";
  ASSERT_TRUE(test.launch(next, {}, {}, errors));
  EXPECT_EQ(first.wait(15000), 0u);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (lines_of(test.file(".ready")).size() < 2 && Clock::now() < deadline && !next.wait(0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(lines_of(test.file(".ready")).size(), 2u)
      << "the launch did not start as the first instance: " << text_of(errors);
}

// Starts a first instance whose set-up hook reads no messages for `busy_ms`, and launches
// another once Windows would call the first hung (no message read for 5 s).
void launch_at_busy_instance(Scenario& test, Process& first, Process& next, const wchar_t* busy_ms,
                             const std::filesystem::path& errors) {
  SetEnvironmentVariableW(L"BRIVON_TEST_HANG_MS", busy_ms);
  ASSERT_TRUE(test.launch(first));
  ASSERT_TRUE(test.wait_for(test.file(".ready"), first));
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  SetEnvironmentVariableW(L"BRIVON_TEST_MODE", L"");
  ASSERT_TRUE(test.launch(next, {L"--busy"}, {}, errors));
}

TEST(Win32SingleInstance, ABusyInstanceIsWaitedOnAndTakesTheLaunchOnceItReadsMessagesAgain) {
  // Busy for 8 s on its main thread (as with the restore at start): past the 5 s after which
  // Windows calls it hung, within the launch's 10 s.
  Scenario test("busy", L"hang");
  Process first;
  Process next;
  const auto errors = test.work / "errors.txt";
  ASSERT_NO_FATAL_FAILURE(launch_at_busy_instance(test, first, next, L"8000", errors));
  EXPECT_EQ(next.wait(30000), 0u) << text_of(errors);
  EXPECT_EQ(first.wait(30000), 0u) << "the first instance took the launch";
  EXPECT_THAT(lines_of(test.record), ::testing::Contains("--busy"));
}

TEST(Win32SingleInstance, AnInstanceUnansweredForTheWholeTimeOutIsGivenUpOnAndTheLaunchSaysSo) {
  Scenario test("hung", L"hang");
  Process first;
  Process next;
  const auto errors = test.work / "errors.txt";
  ASSERT_NO_FATAL_FAILURE(launch_at_busy_instance(test, first, next, L"60000", errors));
  const auto launched = Clock::now();
  EXPECT_EQ(next.wait(30000), 101u);
  const auto waited = Clock::now() - launched;
  EXPECT_GE(waited, std::chrono::milliseconds(9500)) << "the whole 10 s were waited";
  EXPECT_LT(waited, std::chrono::seconds(25)) << "but not much longer";
  EXPECT_THAT(text_of(errors), ::testing::HasSubstr("the running instance did not take the launch within 10 s"));
}

TEST(Win32SingleInstance, TheFirstInstanceHoldsTheNameUntilItEnds) {
  const std::string identifier = "com.kelpwork.brivon.hold-test-" + std::to_string(GetCurrentProcessId());
  auto first = w32::SingleInstance::acquire(identifier, {});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);
  first->reset();
  auto again = w32::SingleInstance::acquire(identifier, {});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(*again, nullptr) << "a name its holder gave up is free";
}

// --- the running instance's side of the channel ----------------------------------------------------

// A first instance of a name of its own, on the host with `calls`, that takes launches.
std::shared_ptr<w32::Win32App> instance_host(const std::string& name, w32::SystemCalls calls,
                                             fw::Builder builder = {}) {
  const std::string identifier = "com.kelpwork.brivon." + name + "-" + std::to_string(GetCurrentProcessId());
  auto instance = w32::SingleInstance::acquire(identifier, {});
  if (!instance || !*instance) return nullptr;
  builder.single_instance = [](fw::App&, std::vector<std::string>, std::string) {};
  fw::ApplicationContext context;
  context.config.product_name = "Brivon";
  context.config.identifier = identifier;
  auto host = w32::make_host(std::move(builder), std::move(context), std::make_shared<FakeWebViewFactory>(),
                             std::move(calls), std::move(*instance));
  return host ? *host : nullptr;
}

TEST(Win32SingleInstance, LaunchesAreLetThroughUipiOnlyWhileTheInstanceRunsElevated) {
  // UIPI keeps a lower integrity level's messages from an elevated process: only then does the
  // instance open its message window to WM_COPYDATA from below. One that is not elevated (or
  // cannot tell) hears every launch it may take without it.
  struct Case {
    const char* name;
    fw::FwResult<bool> elevated;
    bool let_through;
  };
  for (const Case& c : {Case{"elevated", true, true}, Case{"not elevated", false, false},
                        Case{"not known", std::unexpected(std::string("no token")), false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<HWND, UINT>> allowed;
    w32::SystemCalls calls;
    calls.elevated = [&c] { return c.elevated; };
    calls.allow_message = [&allowed](HWND window, UINT message) {
      allowed.emplace_back(window, message);
      return TRUE;
    };
    auto host = instance_host("uipi", calls);
    ASSERT_TRUE(host);
    if (c.let_through) {
      EXPECT_THAT(allowed, ::testing::ElementsAre(::testing::Pair(host->main().window(), UINT{WM_COPYDATA})));
    } else {
      EXPECT_THAT(allowed, ::testing::IsEmpty());
    }
  }
  // The process's own token answers the question.
  EXPECT_TRUE(w32::SystemCalls::system().elevated().has_value());
}

TEST(Win32SingleInstance, AMalformedLaunchMessageIsLoggedOnceAndLaterOnesAreCountedAtMostOnceAMinute) {
  ULONGLONG now = 1'000'000;
  struct Timer {
    HWND window;
    UINT_PTR id;
    UINT delay_ms;
  };
  std::vector<Timer> timers;
  w32::SystemCalls calls;
  calls.tick_count = [&now] { return now; };
  calls.set_timer = [&timers](HWND window, UINT_PTR id, UINT delay_ms) {
    timers.push_back({window, id, delay_ms});
    return id;
  };
  std::vector<std::string> logged;
  fw::Builder builder;
  builder.logging = fw::Builder::Logging{};
  builder.logging->write = [&logged](fw::LogLevel level, std::string_view text) {
    EXPECT_EQ(level, fw::LogLevel::Warn);
    logged.emplace_back(text);
  };
  auto host = instance_host("refusals", calls, builder);
  ASSERT_TRUE(host);
  auto send_malformed = [&](int times) {
    char junk[] = "not a launch";
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(w32::LAUNCH_DATA_KIND), sizeof(junk), junk};
    for (int i = 0; i < times; ++i) {
      EXPECT_EQ(SendMessageW(host->main().window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), FALSE);
    }
  };
  auto count_timer_fires = [&] { SendMessageW(host->session_window(), WM_TIMER, w32::Win32App::REFUSAL_TIMER, 0); };

  send_malformed(1);
  ASSERT_THAT(logged, ::testing::ElementsAre(::testing::StartsWith("a second launch was refused: ")));

  // A flood: counted, and the count is due a minute after the line before it.
  now += 1000;
  send_malformed(500);
  EXPECT_EQ(logged.size(), 1u);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].window, host->session_window());
  EXPECT_EQ(timers[0].id, w32::Win32App::REFUSAL_TIMER);
  EXPECT_EQ(timers[0].delay_ms, 59'000u);
  now += 59'000;
  count_timer_fires();
  EXPECT_THAT(logged, ::testing::ElementsAre(::testing::_, "500 more second launches were refused"));

  // The next ones wait for the next minute; one that comes after it writes the count at once.
  send_malformed(1);
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[1].delay_ms, 60'000u);
  now += 61'000;
  send_malformed(1);
  EXPECT_THAT(logged, ::testing::ElementsAre(::testing::_, ::testing::_, "2 more second launches were refused"));
  // Nothing counted since: the timer writes nothing.
  count_timer_fires();
  EXPECT_EQ(logged.size(), 3u);
}

TEST(Win32SingleInstance, ALaunchThatFindsNoWindowToHandOverToFailsInsteadOfEndingAsIfHandedOver) {
  // This process holds the name but has no message window: a first instance that never got
  // that far. The launch gives up after its few seconds of looking.
  Scenario test("orphan");
  const std::string identifier = to_utf8(test.identifier);
  auto holder = w32::SingleInstance::acquire(identifier, {});
  ASSERT_TRUE(holder.has_value() && *holder) << (holder ? "" : holder.error());
  Process launch;
  const auto errors = test.work / "errors.txt";
  ASSERT_TRUE(test.launch(launch, {}, {}, errors));
  EXPECT_EQ(launch.wait(30000), 101u);
  EXPECT_THAT(text_of(errors), ::testing::HasSubstr("the running instance has no window to hand the launch to"));
}

}  // namespace
}  // namespace brivon::testing
