// Single instance between two real processes (tests/framework/win32/instance_app.cpp beside this
// executable), and the reading of the launch message a second launch sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win32/framework/autostart.hpp"
#include "platform/win32/framework/single_instance.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::testing {
namespace {

namespace fw = brivon::platform::framework;
namespace w32 = brivon::platform::framework::win32;
using platform::win32::to_utf8;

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

bool start(Process& process, const std::filesystem::path& program, const std::vector<std::wstring>& args,
           const std::filesystem::path& folder) {
  std::wstring command = w32::quote_argument(program.wstring());
  for (const auto& arg : args) command += L" " + w32::quote_argument(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &info)) {
    return false;
  }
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

TEST(Win32SingleInstance, ASecondLaunchHandsItsArgumentsAndFolderToTheFirstAndEndsWith0) {
  const auto program = beside_this_program(L"brivon_framework_win32_instance_app.exe");
  ASSERT_TRUE(std::filesystem::exists(program)) << program.string();
  const auto work =
      std::filesystem::temp_directory_path() / ("brivon-instance-" + std::to_string(GetCurrentProcessId()));
  const auto folder = work / L"Zoë's launch ☀ folder";
  std::filesystem::create_directories(folder);
  const auto record = work / "record.txt";
  auto ready = record;
  ready += ".ready";
  const std::wstring identifier = L"com.kelpwork.brivon.instance-test-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"BRIVON_TEST_IDENTIFIER", identifier.c_str());
  SetEnvironmentVariableW(L"BRIVON_TEST_RECORD", record.c_str());

  Process first;
  ASSERT_TRUE(start(first, program, {}, work));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(first.wait(0).has_value()) << "the first instance ended early";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(ready)) << "the first instance never got ready";

  const std::vector<std::wstring> args{L"--show", L"a \"quoted\" word", L"ünïcødé ☀", L"C:\\trailing\\"};
  Process second;
  ASSERT_TRUE(start(second, program, args, folder));
  EXPECT_EQ(second.wait(30000), 0u) << "the second launch ends with status 0";
  EXPECT_EQ(first.wait(30000), 0u) << "the first instance took the launch";

  const auto lines = lines_of(record);
  ASSERT_EQ(lines.size(), 2 + args.size());
  EXPECT_EQ(std::filesystem::path(std::u8string(lines[0].begin(), lines[0].end())), folder);
  EXPECT_THAT(lines[1], ::testing::EndsWith("brivon_framework_win32_instance_app.exe"));
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[2 + i], to_utf8(args[i]));
  EXPECT_EQ(lines_of(ready).size(), 1u) << "the second launch never reached the set-up hook";
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
}

TEST(Win32SingleInstance, TheLaunchMessageIsReadOnlyWhenWholeAndBounded) {
  const w32::Launch launch{{"C:\\brivon.exe", "", "ünï \"x\""}, "C:\\Users\\Zoë"};
  auto round = w32::decode_launch(w32::encode_launch(launch));
  ASSERT_TRUE(round.has_value()) << round.error();
  EXPECT_EQ(*round, launch);

  auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  struct Case {
    std::vector<std::uint8_t> message;
    const char* error;
  };
  std::vector<std::uint8_t> huge = w32::encode_launch({{std::string(w32::LAUNCH_LIMIT, 'a')}, "C:\\"});
  const std::vector<Case> cases{
      {bytes(""), "a launch message has no launch marker"},
      {bytes(std::string("brivon-launch-1\0", 16)), "a launch message has no launch marker"},
      {bytes(std::string("other-marker\0C:\\\0", 17)), "a launch message has no launch marker"},
      {bytes(std::string("brivon-launch-1\0C:\\\0unterminated", 31)), "a launch message ends inside a text"},
      {bytes(std::string("brivon-launch-1\0C:\\\0\xff\xfe\0", 23)), "a launch message holds a text that is not UTF-8"},
      {huge, "over the limit"},
  };
  for (const auto& c : cases) {
    auto read = w32::decode_launch(c.message);
    ASSERT_FALSE(read.has_value()) << c.error;
    EXPECT_THAT(read.error(), ::testing::HasSubstr(c.error));
  }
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

TEST(Win32SingleInstance, ALaunchThatFindsNoWindowToHandOverToFailsInsteadOfEndingAsIfHandedOver) {
  // This process holds the name but has no message window: a first instance that never got
  // that far. The launch gives up after its few seconds of looking.
  const auto program = beside_this_program(L"brivon_framework_win32_instance_app.exe");
  const std::string identifier = "com.kelpwork.brivon.orphan-test-" + std::to_string(GetCurrentProcessId());
  auto holder = w32::SingleInstance::acquire(identifier, {});
  ASSERT_TRUE(holder.has_value() && *holder) << (holder ? "" : holder.error());
  const auto work = std::filesystem::temp_directory_path();
  SetEnvironmentVariableW(L"BRIVON_TEST_IDENTIFIER", platform::win32::to_wide(identifier).c_str());
  SetEnvironmentVariableW(L"BRIVON_TEST_RECORD", (work / ("orphan-" + identifier)).c_str());
  Process launch;
  ASSERT_TRUE(start(launch, program, {}, work));
  EXPECT_EQ(launch.wait(30000), 101u);
}

}  // namespace
}  // namespace brivon::testing
