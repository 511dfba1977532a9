// Start with Windows against the registry (Wine's, in the test's own prefix), under a key of
// the tests' own so that nothing starts at the next logon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.hpp"
#include "tests/framework/win32/host_fixture.hpp"

namespace brivon::testing {
namespace {

constexpr wchar_t TEST_KEY[] = L"Software\\Brivon Tests\\Run";
constexpr wchar_t TEST_APPROVAL_KEY[] = L"Software\\Brivon Tests\\StartupApproved\\Run";

std::vector<std::wstring> split_command_line(const std::wstring& command) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(command.c_str(), &count);
  std::vector<std::wstring> out(words, words + count);
  LocalFree(words);
  return out;
}

std::optional<std::wstring> stored(const std::wstring& name) {
  wchar_t buffer[2048];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, TEST_KEY, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

TEST(Win32Autostart, QuotingSurvivesTheCommandLineParser) {
  for (const std::wstring word : {L"", L"plain", L"C:\\Program Files\\Brivon\\brivon.exe", L"say \"hi\"", L"trailing\\",
                                  L"C:\\a b\\\\", L"back\\\\\"quote", L"tab\tand ünïcødé ☀"}) {
    const std::wstring command = L"prog.exe " + w32::quote_argument(word) + L" next";
    const auto words = split_command_line(command);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], word);
    EXPECT_EQ(words[2], L"next");
  }
}

TEST(Win32Autostart, EnableDisableRoundTripWithAnAwkwardPath) {
  const w32::AutostartEntry entry{TEST_KEY,
                                  TEST_APPROVAL_KEY,
                                  L"Brivon Test",
                                  L"C:\\Users\\Zoë\\Kelp's 'Work' ☀\\Brivon App\\brivon.exe",
                                  {L"--from", L"a \"quoted\" word", L"C:\\trailing\\"}};
  ASSERT_TRUE(w32::disable_autostart(entry).has_value());
  EXPECT_EQ(w32::autostart_enabled(entry), false);

  ASSERT_TRUE(w32::enable_autostart(entry).has_value());
  EXPECT_EQ(w32::autostart_enabled(entry), true);
  auto command = stored(entry.name);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->front(), L'"') << "the path is quoted";
  EXPECT_THAT(split_command_line(*command),
              ::testing::ElementsAre(entry.executable, L"--from", L"a \"quoted\" word", L"C:\\trailing\\"));

  ASSERT_TRUE(w32::enable_autostart(entry).has_value()) << "enabling twice is fine";
  ASSERT_TRUE(w32::disable_autostart(entry).has_value());
  EXPECT_EQ(w32::autostart_enabled(entry), false);
  EXPECT_FALSE(stored(entry.name).has_value());
  EXPECT_TRUE(w32::disable_autostart(entry).has_value()) << "disabling what is off is fine";

  // No Windows file name holds a double quote, and the program's own name is read without
  // escapes: such a path could only start something else.
  auto odd = entry;
  odd.executable = L"C:\\odd\" \"C:\\other.exe";
  EXPECT_FALSE(w32::enable_autostart(odd).has_value());
  EXPECT_EQ(w32::autostart_enabled(odd), false);
}

TEST(Win32Autostart, ThePagesOperationsUseTheValueNamedAfterTheApplication) {
  TestHost test;
  test.builder.autostart = fw::Builder::Autostart{};
  test.run([&](w32::Win32App& app) {
    app.set_autostart_keys(TEST_KEY, TEST_APPROVAL_KEY);
    test.build_both();
    FakeWebView* page = test.pages->view("main");
    auto call = [&](std::string_view cmd) {
      page->client->web_message("brivon://localhost/index.html",
                                "{\"kind\":\"invoke\",\"id\":1,\"cmd\":\"" + std::string(cmd) + "\",\"args\":{}}");
      return page->scripts.back();
    };
    EXPECT_THAT(call("autostart:disable"), ::testing::HasSubstr(R"("ok":true,"value":null)"));
    EXPECT_THAT(call("autostart:is_enabled"), ::testing::HasSubstr(R"("ok":true,"value":false)"));
    EXPECT_THAT(call("autostart:enable"), ::testing::HasSubstr(R"("ok":true,"value":null)"));
    EXPECT_THAT(call("autostart:is_enabled"), ::testing::HasSubstr(R"("ok":true,"value":true)"));
    auto command = stored(L"Brivon");
    ASSERT_TRUE(command.has_value());
    auto executable = w32::own_executable();
    ASSERT_TRUE(executable.has_value());
    EXPECT_EQ(*command, L"\"" + *executable + L"\"");
    EXPECT_THAT(call("autostart:disable"), ::testing::HasSubstr(R"("ok":true,"value":null)"));
    EXPECT_FALSE(stored(L"Brivon").has_value());
  });
}

void set_run_value(const std::wstring& name, DWORD type, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, TEST_KEY, name.c_str(), type, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// On only when the value starts this program: a value left by a copy elsewhere (an older install,
// a moved folder) is off, and switching on makes it start this one.
TEST(Win32Autostart, IsOnOnlyWhenTheValueStartsThisProgram) {
  const w32::AutostartEntry entry{
      TEST_KEY, TEST_APPROVAL_KEY, L"Brivon Which", L"C:\\Program Files\\Brivon\\brivon.exe", {}};
  ASSERT_TRUE(SetEnvironmentVariableW(L"BRIVON_TEST_PROGRAMS", L"C:\\Program Files"));
  struct Case {
    DWORD type;
    std::wstring value;
    bool on;
  };
  const Case cases[] = {
      {REG_SZ, L"\"C:\\Program Files\\Brivon\\brivon.exe\"", true},
      {REG_SZ, L"\"c:\\program files\\BRIVON\\Brivon.EXE\" --minimized \"two words\"", true},
      {REG_SZ, L"  \"C:\\Program Files\\Brivon\\brivon.exe\"", true},
      {REG_SZ, L"C:\\Program Files\\Brivon\\brivon.exe", true},
      {REG_SZ, L"C:\\Program Files\\Brivon\\brivon.exe --minimized", true},
      {REG_EXPAND_SZ, L"\"%BRIVON_TEST_PROGRAMS%\\Brivon\\brivon.exe\"", true},
      {REG_SZ, L"\"%BRIVON_TEST_PROGRAMS%\\Brivon\\brivon.exe\"", false},
      {REG_SZ, L"\"C:\\Users\\me\\Downloads\\brivon.exe\"", false},
      {REG_SZ, L"\"C:\\Program Files\\Brivon\\brivon.exe.old\"", false},
      {REG_SZ, L"C:\\Program Files\\Brivon\\brivon.exe2", false},
      {REG_SZ, L"\"C:\\Program Files\\Brivon\"", false},
      {REG_SZ, L"", false},
      {REG_BINARY, L"\"C:\\Program Files\\Brivon\\brivon.exe\"", false},
  };
  for (const auto& c : cases) {
    set_run_value(entry.name, c.type, c.value);
    const auto on = w32::autostart_enabled(entry);
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_EQ(*on, c.on) << platform::win32::to_utf8(c.value);
  }

  set_run_value(entry.name, REG_SZ, L"\"C:\\Users\\me\\Downloads\\brivon.exe\" --old");
  ASSERT_TRUE(w32::enable_autostart(entry).has_value());
  EXPECT_EQ(stored(entry.name), L"\"C:\\Program Files\\Brivon\\brivon.exe\"");
  EXPECT_EQ(w32::autostart_enabled(entry), true);
  ASSERT_TRUE(w32::disable_autostart(entry).has_value());
  SetEnvironmentVariableW(L"BRIVON_TEST_PROGRAMS", nullptr);
}

void set_approval(const std::wstring& name, std::vector<BYTE> bytes) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, TEST_APPROVAL_KEY, name.c_str(), REG_BINARY, bytes.data(),
                            static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

TEST(Win32Autostart, AnEntryTaskManagerSwitchedOffIsOffAndEnablingSwitchesItOnAgain) {
  const w32::AutostartEntry entry{TEST_KEY, TEST_APPROVAL_KEY, L"Brivon Switched", L"C:\\Brivon\\brivon.exe", {}};
  ASSERT_TRUE(w32::enable_autostart(entry).has_value());
  // Task Manager writes 12 bytes: an odd first byte for off, an even one for on.
  set_approval(entry.name, {0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01});
  EXPECT_EQ(w32::autostart_enabled(entry), false);
  set_approval(entry.name, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(w32::autostart_enabled(entry), true);
  set_approval(entry.name, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(w32::enable_autostart(entry).has_value());
  EXPECT_EQ(w32::autostart_enabled(entry), true) << "switched on from the page, it starts again";
  ASSERT_TRUE(w32::disable_autostart(entry).has_value());
  EXPECT_EQ(w32::autostart_enabled(entry), false);
}

}  // namespace
}  // namespace brivon::testing
