// Finding the WebView2 Runtime against registry keys and folders the tests make (Wine's registry
// is a real one): the order of the ways, which folders count, and what a machine without a
// runtime answers, down to the build's failure and the user's message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/framework/webview2/application.hpp"
#include "platform/win32/framework/webview2/runtime.hpp"
#include "platform/win32/wide.hpp"
#include "tests/common/test_support.hpp"
#include "tests/webview2/win32/fake_engine.hpp"
#include "tests/webview2/win32/test_runtime_call.hpp"

namespace brivon::testing::webview2 {
namespace {

namespace fw = brivon::platform::framework;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const wchar_t* STABLE = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* BETA = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// A registry root of the test's own (standing in for HKLM or HKCU) under HKCU, removed after; its
// keys are written in the 32-bit view that EdgeUpdate's keys are read in, or in the native one
// that policies are read in.
class RegistryRoot {
 public:
  explicit RegistryRoot(const std::wstring& name, REGSAM view = KEY_WOW64_32KEY)
      : path_(L"Software\\BrivonTests\\WebView2\\" + name), view_(view) {
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &key_, nullptr);
  }
  ~RegistryRoot() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  RegistryRoot(const RegistryRoot&) = delete;
  RegistryRoot& operator=(const RegistryRoot&) = delete;

  [[nodiscard]] HKEY key() const { return key_; }
  void set(const std::wstring& subkey, const wchar_t* name, const std::wstring& value) const {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(child, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(child);
  }

 private:
  std::wstring path_;
  REGSAM view_;
  HKEY key_ = nullptr;
};

std::wstring client_state(const wchar_t* channel) {
  return std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
}
std::wstring clients() { return std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + STABLE; }

std::filesystem::path test_dll(const std::string& form) {
  std::array<wchar_t, MAX_PATH> exe{};
  GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  return std::filesystem::path(exe.data()).parent_path() / ("brivon_test_runtime_" + form + ".dll");
}

class RuntimeLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    sources.machine = machine.key();
    sources.user = user.key();
    sources.program_files_x86 = dir.path() / "Program Files (x86)";
    sources.local_app_data = dir.path() / "AppData" / "Local";
    sources.exe_folder = dir.path() / "exe";
  }

  // A runtime version folder, with the DLL in it unless `usable` is false.
  std::filesystem::path runtime_folder(const std::filesystem::path& folder, bool usable = true) {
    std::filesystem::create_directories(folder);
    if (usable) {
      auto dll = wv2::dll_in(folder);
      std::filesystem::create_directories(dll.parent_path());
      std::ofstream(dll) << "MZ";
    }
    return folder;
  }

  std::expected<std::vector<wv2::RuntimeLocation>, std::string> find() {
    notes.clear();
    return wv2::find_runtimes(sources, [this](std::string line) { notes.push_back(std::move(line)); });
  }
  static std::vector<std::filesystem::path> folders(const std::vector<wv2::RuntimeLocation>& found) {
    std::vector<std::filesystem::path> out;
    for (const auto& location : found) out.push_back(location.folder);
    return out;
  }

  TempDir dir;
  RegistryRoot machine{L"machine"};
  RegistryRoot user{L"user"};
  wv2::LookupSources sources;
  std::vector<std::string> notes;
};

TEST_F(RuntimeLookup, LocationValuesGoStableChannelFirstMachineBeforeUser) {
  auto machine_beta = runtime_folder(dir.path() / "beta" / "121.0.2277.4");
  auto user_stable = runtime_folder(dir.path() / "user" / "120.0.2210.91");
  auto machine_stable = runtime_folder(dir.path() / "machine" / "120.0.2210.77");
  machine.set(client_state(BETA), L"EBWebView", machine_beta.native());
  user.set(client_state(STABLE), L"EBWebView", user_stable.native() + L"\\");

  // A per-user stable runtime comes before a per-machine beta.
  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_THAT(folders(*found), ElementsAre(user_stable, machine_beta));
  const wv2::RuntimeLocation& first = found->front();
  EXPECT_EQ(first.version, "120.0.2210.91");
  EXPECT_EQ(first.runtime_type, 0);
  EXPECT_EQ(first.dll, wv2::dll_in(user_stable));
  EXPECT_THAT(first.found_by, AllOf(HasSubstr("the location value HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226"),
                                    HasSubstr("(stable channel)")));
  EXPECT_THAT(notes, ::testing::IsEmpty());

  // Per machine before per user, within a channel.
  machine.set(client_state(STABLE), L"EBWebView", machine_stable.native());
  found = find();
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(folders(*found), ElementsAre(machine_stable, user_stable, machine_beta));
  EXPECT_THAT(found->front().found_by, HasSubstr("HKLM\\SOFTWARE"));
}

TEST_F(RuntimeLookup, AFolderWithoutTheDllDoesNotCountAndTheNextWayIsTried) {
  auto empty = runtime_folder(dir.path() / "gone" / "119.0.2151.97", /*usable=*/false);
  machine.set(client_state(STABLE), L"EBWebView", empty.native());
  // The documented detection key: "0.0.0.0" means not installed; the per-user install folder.
  machine.set(clients(), L"pv", L"0.0.0.0");
  user.set(clients(), L"pv", L"120.0.2210.91");
  auto installed =
      runtime_folder(sources.local_app_data / "Microsoft" / "EdgeWebView" / "Application" / "120.0.2210.91");

  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_THAT(folders(*found), ElementsAre(installed));
  EXPECT_EQ(found->front().version, "120.0.2210.91");
  EXPECT_THAT(found->front().found_by, HasSubstr("the detection key HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"
                                                 "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} with the per-user install folder"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], AllOf(HasSubstr("119.0.2151.97"), HasSubstr("is not usable"),
                              HasSubstr("EmbeddedBrowserWebView.dll does not exist")));

  // The per-machine version goes with the per-machine folder, and comes first.
  machine.set(clients(), L"pv", L"120.0.2210.77");
  auto machine_folder =
      runtime_folder(sources.program_files_x86 / "Microsoft" / "EdgeWebView" / "Application" / "120.0.2210.77");
  found = find();
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(folders(*found), ElementsAre(machine_folder, installed));
  EXPECT_THAT(found->front().found_by, HasSubstr("per-machine install folder"));
}

TEST_F(RuntimeLookup, AFixedVersionFolderComesBeforeAnInstalledRuntime) {
  auto installed = runtime_folder(dir.path() / "installed" / "120.0.2210.91");
  user.set(client_state(STABLE), L"EBWebView", installed.native());
  auto fixed = runtime_folder(sources.exe_folder / "runtime" / "118.0.2088.76");
  sources.fixed_version_folder =
      wv2::Override{L"runtime\\118.0.2088.76", "the environment variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_THAT(folders(*found), ElementsAre(fixed, installed));
  EXPECT_EQ(found->front().runtime_type, 1);
  EXPECT_EQ(found->front().version, "118.0.2088.76");
  EXPECT_THAT(found->front().found_by, HasSubstr("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));
  EXPECT_EQ(found->back().runtime_type, 0);
}

// Every way usable at once, the variable set in the process's own environment: the Fixed Version
// folder, then the location value, then the detection key.
TEST_F(RuntimeLookup, EachWayComesInItsPlaceWhenAllAreUsable) {
  auto fixed = runtime_folder(dir.path() / "fixed" / "118.0.2088.76");
  auto located = runtime_folder(dir.path() / "located" / "120.0.2210.91");
  auto detected =
      runtime_folder(sources.program_files_x86 / "Microsoft" / "EdgeWebView" / "Application" / "121.0.2277.83");
  user.set(client_state(STABLE), L"EBWebView", located.native());
  machine.set(clients(), L"pv", L"121.0.2277.83");

  constexpr const wchar_t* VARIABLE = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
  ASSERT_TRUE(SetEnvironmentVariableW(VARIABLE, fixed.c_str()));
  wv2::LookupSources read = wv2::system_lookup_sources("com.kelpwork.brivon");
  SetEnvironmentVariableW(VARIABLE, nullptr);
  ASSERT_TRUE(read.fixed_version_folder.has_value());
  EXPECT_EQ(read.fixed_version_folder->value, fixed.native());
  sources.fixed_version_folder = read.fixed_version_folder;

  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_THAT(folders(*found), ElementsAre(fixed, located, detected));
  EXPECT_THAT(found->at(0).found_by, HasSubstr("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));
  EXPECT_THAT(found->at(1).found_by, HasSubstr("the location value HKCU"));
  EXPECT_THAT(found->at(2).found_by, HasSubstr("the detection key HKLM"));

  // Without the variable, the program's own sources name no Fixed Version folder.
  EXPECT_FALSE(wv2::system_lookup_sources("com.kelpwork.brivon").fixed_version_folder.has_value());
}

// The documented overrides, from an environment of the test's own and two policy roots of its own
// standing in for HKLM and HKCU.
class RuntimeOverrides : public ::testing::Test {
 protected:
  static constexpr const wchar_t* POLICIES = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

  wv2::Overrides read() const {
    wv2::OverrideSources sources;
    sources.environment = [this](const wchar_t* name) -> std::optional<std::wstring> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    sources.machine = machine.key();
    sources.user = user.key();
    sources.app_user_model_id = L"com.kelpwork.brivon";
    sources.exe_name = L"brivon.exe";
    return wv2::read_overrides(sources);
  }
  static void policy(const RegistryRoot& root, const wchar_t* setting, const wchar_t* name, const std::wstring& value) {
    root.set(std::wstring(POLICIES) + setting, name, value);
  }

  std::map<std::wstring, std::wstring> environment;
  RegistryRoot machine{L"policy machine", 0};
  RegistryRoot user{L"policy user", 0};
};

TEST_F(RuntimeOverrides, EachSettingComesFromItsVariableElseFromItsPolicy) {
  // The policies alone.
  policy(user, L"BrowserExecutableFolder", L"brivon.exe", L"C:\\WebView2\\118.0.2088.76");
  policy(user, L"UserDataFolder", L"brivon.exe", L"D:\\Brivon data");
  policy(user, L"AdditionalBrowserArguments", L"brivon.exe", L"--lang=de");
  wv2::Overrides overrides = read();
  ASSERT_TRUE(overrides.browser_executable_folder && overrides.user_data_folder &&
              overrides.additional_browser_arguments);
  EXPECT_EQ(overrides.browser_executable_folder->value, L"C:\\WebView2\\118.0.2088.76");
  EXPECT_EQ(overrides.browser_executable_folder->from,
            "the policy HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder (value \"brivon.exe\")");
  EXPECT_EQ(overrides.user_data_folder->value, L"D:\\Brivon data");
  EXPECT_EQ(overrides.additional_browser_arguments->value, L"--lang=de");
  EXPECT_THAT(overrides.additional_browser_arguments->from, HasSubstr("WebView2\\AdditionalBrowserArguments"));

  // Each variable before its policy; an empty one counts as none.
  environment[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"E:\\Fixed";
  environment[L"WEBVIEW2_USER_DATA_FOLDER"] = L"";
  environment[L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = L"--lang=fr";
  overrides = read();
  EXPECT_EQ(overrides.browser_executable_folder->value, L"E:\\Fixed");
  EXPECT_EQ(overrides.browser_executable_folder->from, "the environment variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  EXPECT_EQ(overrides.user_data_folder->value, L"D:\\Brivon data");
  EXPECT_EQ(overrides.additional_browser_arguments->value, L"--lang=fr");
  EXPECT_EQ(overrides.additional_browser_arguments->from, "the environment variable WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");

  // Nothing set: none.
  environment.clear();
  RegDeleteTreeW(user.key(), L"Software");
  overrides = read();
  EXPECT_FALSE(overrides.browser_executable_folder || overrides.user_data_folder ||
               overrides.additional_browser_arguments);
}

// Per machine before per user; within a root the value named by the AppUserModelID, then the
// executable's name, then "*", which the data folder does not take.
TEST_F(RuntimeOverrides, PoliciesGoMachineFirstThenTheAppsIdItsExecutableAndAny) {
  struct Step {
    const RegistryRoot* root;
    const wchar_t* name;
    const wchar_t* value;
    const char* arguments_from;  // the value that decides the arguments from then on
    const char* data_from;       // ... and the data folder; nullptr: none
  };
  const Step steps[] = {
      {&user, L"*", L"user any", "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (value \"*\")",
       nullptr},
      {&user, L"brivon.exe", L"user exe", "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (value \"brivon.exe\")",
       "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder (value \"brivon.exe\")"},
      {&user, L"com.kelpwork.brivon", L"user id",
       "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (value \"com.kelpwork.brivon\")",
       "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder (value \"com.kelpwork.brivon\")"},
      {&machine, L"*", L"machine any", "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (value \"*\")",
       "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder (value \"com.kelpwork.brivon\")"},
      {&machine, L"brivon.exe", L"machine exe",
       "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (value \"brivon.exe\")",
       "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder (value \"brivon.exe\")"},
      {&machine, L"com.kelpwork.brivon", L"machine id",
       "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (value \"com.kelpwork.brivon\")",
       "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder (value \"com.kelpwork.brivon\")"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments_from);
    policy(*step.root, L"AdditionalBrowserArguments", step.name, step.value);
    policy(*step.root, L"UserDataFolder", step.name, step.value);
    const wv2::Overrides overrides = read();
    ASSERT_TRUE(overrides.additional_browser_arguments.has_value());
    EXPECT_EQ(overrides.additional_browser_arguments->value, step.value);
    EXPECT_EQ(overrides.additional_browser_arguments->from, std::string("the policy ") + step.arguments_from);
    if (step.data_from) {
      ASSERT_TRUE(overrides.user_data_folder.has_value());
      EXPECT_EQ(overrides.user_data_folder->from, std::string("the policy ") + step.data_from);
    } else {
      EXPECT_FALSE(overrides.user_data_folder.has_value());
    }
  }
}

// What the environments are made with: the data folder (Brivon's own unless an override names a
// usable one) and the browser arguments, each decision logged.
TEST(RuntimeEnvironmentSettings, OverridesTakeThePlaceOfBrivonsOwnAndAreLogged) {
  wv2::LookupSources sources;
  sources.local_app_data = L"C:\\Users\\u\\AppData\\Local";
  sources.exe_folder = L"C:\\Program Files\\Brivon";
  const std::filesystem::path own = L"C:\\Users\\u\\AppData\\Local\\com.kelpwork.brivon\\EBWebView";
  struct Case {
    std::optional<std::wstring> data_folder;
    std::filesystem::path expected;
    std::string logged;  // empty: nothing
  };
  const Case cases[] = {
      {std::nullopt, own, ""},
      {L"D:\\Data\\Brivon", L"D:\\Data\\Brivon", "WebView2 user data folder D:\\Data\\Brivon, set by the test"},
      {L"data", L"C:\\Program Files\\Brivon\\data",
       "WebView2 user data folder C:\\Program Files\\Brivon\\data, set by the test"},
      {L"D:data", own,
       "WebView2 user data folder named by the test is not usable: \"D:data\" is not a full path: it depends on the "
       "current folder; Brivon's own is used (C:\\Users\\u\\AppData\\Local\\com.kelpwork.brivon\\EBWebView)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    wv2::Overrides overrides;
    if (c.data_folder) overrides.user_data_folder = wv2::Override{*c.data_folder, "the test"};
    std::vector<std::string> notes;
    auto settings = wv2::environment_settings(overrides, sources, "com.kelpwork.brivon",
                                              [&notes](std::string line) { notes.push_back(std::move(line)); });
    EXPECT_EQ(settings.user_data_folder, c.expected);
    EXPECT_EQ(settings.additional_browser_arguments, L"");
    if (c.logged.empty()) {
      EXPECT_THAT(notes, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(notes, ElementsAre(c.logged));
    }
  }

  wv2::Overrides overrides;
  overrides.additional_browser_arguments = wv2::Override{L"--lang=de --disable-gpu", "the policy P"};
  std::vector<std::string> notes;
  auto settings = wv2::environment_settings(overrides, sources, "com.kelpwork.brivon",
                                            [&notes](std::string line) { notes.push_back(std::move(line)); });
  EXPECT_EQ(settings.additional_browser_arguments, L"--lang=de --disable-gpu");
  EXPECT_EQ(settings.user_data_folder, own);
  EXPECT_THAT(notes, ElementsAre("WebView2 additional browser arguments \"--lang=de --disable-gpu\", set by the policy P"));
}

// A Fixed Version folder under \Edge\Application\ is refused as the runtime refuses it, before its
// DLL is looked at: logged, the next candidate tried, and its error the answer when none is left.
TEST_F(RuntimeLookup, AFixedVersionFolderUnderEdgeApplicationIsRefused) {
  auto refused = dir.path() / "Microsoft" / "Edge" / "Application" / "120.0.2210.91";
  std::filesystem::create_directories(wv2::dll_in(refused).parent_path());
  std::filesystem::copy_file(test_dll("good"), wv2::dll_in(refused));
  sources.fixed_version_folder = wv2::Override{refused.native(), "the policy P"};
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "an installed runtime as well" : "nothing else");
    std::filesystem::path installed;
    if (another) {
      installed = dir.path() / "EdgeWebView" / "Application" / "121.0.2277.83";
      std::filesystem::create_directories(wv2::dll_in(installed).parent_path());
      std::filesystem::copy_file(test_dll("good"), wv2::dll_in(installed));
      user.set(client_state(STABLE), L"EBWebView", installed.native());
    }
    auto found = find();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_EQ(found->front().folder, refused);
    EXPECT_EQ(found->front().refused, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_THAT(found->front().found_by, HasSubstr("the Fixed Version folder named by the policy P"));

    std::vector<std::string> logged;
    auto source = wv2::runtime_environments(*found, {.user_data_folder = dir.path() / "user data"},
                                            [&logged](std::string line) { logged.push_back(std::move(line)); });
    auto environment = wv2::wait_for_environment(source, 5000);
    ASSERT_FALSE(logged.empty());
    EXPECT_THAT(logged.front(), AllOf(HasSubstr("the Fixed Version folder named by the policy P"),
                                      HasSubstr("refused, as the runtime refuses a Fixed Version folder under "
                                                "\\Edge\\Application\\ (0x80070032)")));
    // Never loaded, let alone asked for an environment.
    EXPECT_EQ(GetModuleHandleW(wv2::dll_in(refused).c_str()), nullptr);
    if (another) {
      EXPECT_TRUE(environment.has_value());
      EXPECT_THAT(logged.back(), HasSubstr("121.0.2277.83 found through the location value HKCU"));
    } else {
      ASSERT_FALSE(environment.has_value());
      EXPECT_EQ(environment.error(), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    }
  }
}

// Folders named from outside: an absolute one as it stands; a relative one only where the
// documentation makes it relative to the executable (a Fixed Version folder); a drive-relative or
// root-relative one never, since it would depend on the current folder.
TEST(RuntimeFolders, OnlyFullPathsOrPathsRelativeToTheExecutableAreTaken) {
  const std::filesystem::path exe = L"C:\\Program Files\\Brivon";
  struct Case {
    const wchar_t* named;
    bool relative_to_exe;
    const wchar_t* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {L"C:\\WebView2\\118.0.2088.76", false, L"C:\\WebView2\\118.0.2088.76"},
      {L"C:\\WebView2\\118.0.2088.76\\", false, L"C:\\WebView2\\118.0.2088.76"},
      {L"C:/WebView2/118.0.2088.76", false, L"C:\\WebView2\\118.0.2088.76"},
      {L"\\\\server\\share\\WebView2", false, L"\\\\server\\share\\WebView2"},
      {L"WebView2\\118.0.2088.76", true, L"C:\\Program Files\\Brivon\\WebView2\\118.0.2088.76"},
      {L"..\\WebView2", true, L"C:\\Program Files\\WebView2"},
      {L"WebView2\\118.0.2088.76", false, nullptr},
      {L"C:WebView2", true, nullptr},
      {L"C:WebView2", false, nullptr},
      {L"\\WebView2", true, nullptr},
      {L"/WebView2", true, nullptr},
      {L"", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::win32::to_utf8(c.named));
    auto folder = wv2::folder_from(c.named, c.relative_to_exe, exe);
    if (c.expected) {
      ASSERT_TRUE(folder.has_value()) << folder.error();
      EXPECT_EQ(folder->native(), c.expected);
    } else {
      ASSERT_FALSE(folder.has_value()) << platform::win32::to_utf8(folder->native());
      if (*c.named) {
        EXPECT_THAT(folder.error(), HasSubstr(platform::win32::to_utf8(c.named)));
      }
    }
  }
}

// A location value that is not a full path names no folder at all; it is noted and passed over.
TEST_F(RuntimeLookup, ALocationValueThatIsNotAFullPathIsPassedOver) {
  auto installed = runtime_folder(dir.path() / "installed" / "120.0.2210.91");
  machine.set(client_state(STABLE), L"EBWebView", L"EdgeWebView\\Application\\120.0.2210.91");
  user.set(client_state(STABLE), L"EBWebView", L"C:EdgeWebView\\120.0.2210.91");
  user.set(client_state(BETA), L"EBWebView", installed.native());
  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_THAT(folders(*found), ElementsAre(installed));
  EXPECT_THAT(notes, ElementsAre(AllOf(HasSubstr("the location value HKLM"), HasSubstr("is not usable"),
                                       HasSubstr("\"EdgeWebView\\Application\\120.0.2210.91\" is not a full path")),
                                 AllOf(HasSubstr("the location value HKCU"), HasSubstr("\"C:EdgeWebView\\120.0.2210.91\""),
                                       HasSubstr("depends on the current folder"))));
}

TEST_F(RuntimeLookup, NoRuntimeGivesTheUsersMessage) {
  sources.fixed_version_folder = wv2::Override{(dir.path() / "nothing-here").native(), "the test"};
  auto found = find();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), wv2::MISSING_RUNTIME_TEXT);
  EXPECT_THAT(found.error(), AllOf(HasSubstr("Brivon needs the Microsoft Edge WebView2 Runtime"),
                                   HasSubstr("https://developer.microsoft.com/microsoft-edge/webview2/consumer/")));
}

// The real per-machine root: the location value is read from the 32-bit view, where the
// runtime's installer writes it on 64-bit Windows.
TEST(RuntimeLookupOnThisMachine, TheMachineRootIsReadInThe32BitView) {
  const std::wstring subkey = client_state(STABLE);
  HKEY existing = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &existing) == ERROR_SUCCESS) {
    RegCloseKey(existing);
    GTEST_SKIP() << "a WebView2 Runtime is registered on this machine; its keys are left alone";
  }
  TempDir dir;
  auto folder = dir.path() / "120.0.2210.91";
  auto dll = wv2::dll_in(folder);
  std::filesystem::create_directories(dll.parent_path());
  std::ofstream(dll) << "MZ";

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring value = folder.native();
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  // Physically under WOW6432Node, not in the 64-bit view.
  HKEY native = nullptr;
  bool in_64_bit_view =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &native) == ERROR_SUCCESS;
  if (native) RegCloseKey(native);

  wv2::LookupSources sources;  // the real roots
  auto found = wv2::find_runtimes(sources, {});
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), KEY_WOW64_32KEY, 0);

  EXPECT_FALSE(in_64_bit_view);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->front().folder, folder);
}

// Runtime folders whose DLL is one of the test DLLs ("text": a file that is not a DLL), tried in
// order; what the environment source answers and notes.
TEST(RuntimeDll, EachCandidateIsTriedUntilOneMakesTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> forms;
    HRESULT expected;  // S_OK: an environment; 1: any failure
    std::vector<std::string> notes;
  };
  const HRESULT ANY_FAILURE = 1;
  const std::vector<Case> cases{
      {"a good DLL", {"good"}, S_OK, {"WebView2 Runtime 1.0.0.0 found through the test ("}},
      {"no export", {"no_export"}, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
       {"has no CreateWebViewEnvironmentWithOptionsInternal; the next candidate is tried"}},
      {"not a DLL", {"text"}, ANY_FAILURE, {"could not be loaded (0x"}},
      {"an export that refuses at once", {"refuses"}, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
       {"the environment could not be created (0x80070005)"}},
      {"the next after each", {"text", "no_export", "refuses", "good"}, S_OK,
       {"could not be loaded", "has no CreateWebViewEnvironmentWithOptionsInternal",
        "the environment could not be created (0x80070005)", "WebView2 Runtime 4.0.0.0 found through the test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<wv2::RuntimeLocation> candidates;
    for (std::size_t i = 0; i < c.forms.size(); ++i) {
      auto folder = dir.path() / std::to_string(i + 1);
      auto dll = wv2::dll_in(folder);
      std::filesystem::create_directories(dll.parent_path());
      if (c.forms[i] == "text") {
        std::ofstream(dll) << "this is not a DLL";
      } else {
        std::filesystem::copy_file(test_dll(c.forms[i]), dll);
      }
      candidates.push_back(wv2::RuntimeLocation{folder, dll, std::to_string(i + 1) + ".0.0.0", 1, "the test"});
    }
    std::vector<std::string> notes;
    auto source = wv2::runtime_environments(candidates, {.user_data_folder = dir.path() / "user data"},
                                            [&notes](std::string line) { notes.push_back(std::move(line)); });
    int answers = 0;
    HRESULT answered = E_PENDING;
    wv2::ComPtr<wv2::ICoreWebView2Environment> environment;
    source(
        [&](HRESULT hr, wv2::ComPtr<wv2::ICoreWebView2Environment> made) {
          ++answers;
          answered = hr;
          environment = std::move(made);
        },
        {});
    pump_messages();
    EXPECT_EQ(answers, 1);
    if (c.expected == ANY_FAILURE) {
      EXPECT_TRUE(FAILED(answered)) << answered;
    } else {
      EXPECT_EQ(answered, c.expected);
    }
    EXPECT_EQ(static_cast<bool>(environment), c.expected == S_OK);
    ASSERT_EQ(notes.size(), c.notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_THAT(notes[i], HasSubstr(c.notes[i]));
    if (c.expected != S_OK) continue;

    LPWSTR version = nullptr;
    ASSERT_EQ(environment->get_BrowserVersionString(&version), S_OK);
    EXPECT_EQ(wv2::take_string(version), L"99.0.1150.38 (test DLL)");
    // The good DLL was given what the runtime's export takes; a second environment comes from it.
    HMODULE module = GetModuleHandleW(candidates.back().dll.c_str());
    ASSERT_NE(module, nullptr);
    auto recorded = reinterpret_cast<const RecordedCall* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "brivon_test_recorded_call")))();
    EXPECT_EQ(recorded->calls, 1);
    EXPECT_EQ(recorded->first_argument, 1);
    EXPECT_EQ(recorded->runtime_type, 1);
    EXPECT_EQ(std::wstring(recorded->user_data_folder), (dir.path() / "user data").native());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "user data"));
    EXPECT_EQ(recorded->options_given, 0);
    source(
        [&](HRESULT hr, wv2::ComPtr<wv2::ICoreWebView2Environment>) {
          ++answers;
          answered = hr;
        },
        {});
    pump_messages();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(answered, S_OK);
    EXPECT_EQ(recorded->calls, 2);
    // The same runtime, not noted again; DLLs that did not load or lacked the export are not tried
    // again, one that refused the creation is.
    const bool refusing = std::find(c.forms.begin(), c.forms.end(), "refuses") != c.forms.end();
    ASSERT_EQ(notes.size(), c.notes.size() + (refusing ? 1 : 0));
    if (refusing) {
      EXPECT_THAT(notes.back(), HasSubstr("the environment could not be created (0x80070005)"));
    }
  }
}

// The runtime's DLL is loaded by its full path, and its own dependencies are looked for in its
// folder and the system's: never in the current folder or along PATH, where anyone may have left a
// DLL of the same name. (The stand-in imports brivon_test_runtime_dependency.dll, built into a
// folder of its own so that the tests' folder does not hold it.)
TEST(RuntimeDll, ItsDependenciesComeFromItsOwnFolderNotTheCurrentOneOrPath) {
  const auto dependency_name = std::filesystem::path(L"brivon_test_runtime_dependency.dll");
  const auto built_dependency = test_dll("good").parent_path() / "runtime_dependency" / dependency_name;
  ASSERT_TRUE(std::filesystem::is_regular_file(built_dependency));
  struct Case {
    const char* where;
    bool loads;
  };
  // The loaded case last: once in the process, a module answers for its name wherever it came from.
  for (const Case& c : {Case{"the current folder", false}, Case{"a folder on PATH", false}, Case{"its own folder", true}}) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    const auto folder = dir.path() / "118.0.2088.76";
    const auto dll = wv2::dll_in(folder);
    std::filesystem::create_directories(dll.parent_path());
    std::filesystem::copy_file(test_dll("imports"), dll);

    std::array<wchar_t, MAX_PATH> current{};
    GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    std::array<wchar_t, 32767> path{};
    GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
    const std::string where = c.where;
    std::filesystem::path holder = dll.parent_path();
    if (where == "the current folder") holder = dir.path() / "current";
    if (where == "a folder on PATH") holder = dir.path() / "on path";
    std::filesystem::create_directories(holder);
    std::filesystem::copy_file(built_dependency, holder / dependency_name);
    if (where == "the current folder") {
      ASSERT_TRUE(SetCurrentDirectoryW(holder.c_str()));
    }
    if (where == "a folder on PATH") {
      ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (holder.native() + L";" + path.data()).c_str()));
    }

    std::vector<std::string> notes;
    auto source = wv2::runtime_environments({wv2::RuntimeLocation{folder, dll, "118.0.2088.76", 1, "the test"}},
                                            {.user_data_folder = dir.path() / "user data"},
                                            [&notes](std::string line) { notes.push_back(std::move(line)); });
    HRESULT answered = E_PENDING;
    source([&](HRESULT hr, wv2::ComPtr<wv2::ICoreWebView2Environment>) { answered = hr; }, {});
    pump_messages();
    SetCurrentDirectoryW(current.data());
    SetEnvironmentVariableW(L"PATH", path.data());

    if (c.loads) {
      EXPECT_EQ(answered, S_OK);
    } else {
      EXPECT_EQ(answered, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
      EXPECT_THAT(notes, ElementsAre(HasSubstr("could not be loaded (0x8007007E)")));
    }
  }
}

// Browser arguments go to the runtime through the options object, as an SDK's loader passes them;
// without any, no options object is passed.
TEST(RuntimeDll, TheBrowserArgumentsGoThroughTheOptionsObject) {
  TempDir dir;
  const auto folder = dir.path() / "118.0.2088.76";
  const auto dll = wv2::dll_in(folder);
  std::filesystem::create_directories(dll.parent_path());
  std::filesystem::copy_file(test_dll("good"), dll);
  auto source = wv2::runtime_environments(
      {wv2::RuntimeLocation{folder, dll, "118.0.2088.76", 1, "the test"}},
      {.user_data_folder = dir.path() / "user data", .additional_browser_arguments = L"--lang=de --disable-gpu"});
  auto environment = wv2::wait_for_environment(source, 5000);
  ASSERT_TRUE(environment.has_value()) << environment.error();
  auto recorded = reinterpret_cast<const RecordedCall* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(dll.c_str()), "brivon_test_recorded_call")))();
  EXPECT_EQ(recorded->options_given, 1);
  EXPECT_EQ(std::wstring(recorded->additional_browser_arguments), L"--lang=de --disable-gpu");
  EXPECT_EQ(std::wstring(recorded->target_compatible_browser_version), L"108.0.1462.37");
}

// A runtime updated while the program runs: the location value names another version folder by
// the time a new environment is needed, and that is where it comes from; the asker hears of the
// switch before the new runtime is started, and only then.
TEST_F(RuntimeLookup, ANewEnvironmentComesFromTheRuntimeFoundThen) {
  auto install = [this](const char* version) {
    auto folder = dir.path() / "EdgeWebView" / version;
    auto dll = wv2::dll_in(folder);
    std::filesystem::create_directories(dll.parent_path());
    std::filesystem::copy_file(test_dll("good"), dll);
    return folder;
  };
  auto before = install("120.0.2210.91");
  auto after = install("121.0.2277.83");
  user.set(client_state(STABLE), L"EBWebView", before.native());

  auto first = find();
  ASSERT_TRUE(first.has_value()) << first.error();
  int lookups = 0;
  auto source = wv2::runtime_environments(wv2::fresh_lookup(
                                              [this, &lookups] {
                                                ++lookups;
                                                return sources;
                                              },
                                              std::move(*first)),
                                          {.user_data_folder = dir.path() / "user data"},
                                          [this](std::string line) { notes.push_back(std::move(line)); });
  auto calls_of = [](const std::filesystem::path& folder) {
    HMODULE module = GetModuleHandleW(wv2::dll_in(folder).c_str());
    if (!module) return 0;
    return reinterpret_cast<const RecordedCall* (*)()>(
               reinterpret_cast<void*>(GetProcAddress(module, "brivon_test_recorded_call")))()
        ->calls;
  };

  // The creations the switch was heard before, by the calls each runtime had had by then.
  std::vector<std::pair<int, int>> switches;
  auto make = [&]() -> HRESULT {
    HRESULT answered = E_PENDING;
    source([&answered](HRESULT hr, wv2::ComPtr<wv2::ICoreWebView2Environment>) { answered = hr; },
           [&] { switches.emplace_back(calls_of(before), calls_of(after)); });
    pump_messages();
    return answered;
  };

  EXPECT_EQ(make(), S_OK);
  EXPECT_EQ(lookups, 0);  // the start's own lookup serves the first environment
  EXPECT_EQ(calls_of(before), 1);
  EXPECT_EQ(calls_of(after), 0);
  EXPECT_EQ(make(), S_OK);  // the same runtime again: no switch
  EXPECT_THAT(switches, ::testing::IsEmpty());

  user.set(client_state(STABLE), L"EBWebView", after.native());
  EXPECT_EQ(make(), S_OK);
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(calls_of(before), 2);
  EXPECT_EQ(calls_of(after), 1);
  EXPECT_THAT(switches, ElementsAre(std::pair{2, 0}));  // before the new runtime was started
  EXPECT_THAT(notes.back(), AllOf(HasSubstr("WebView2 Runtime 121.0.2277.83 found through the location value HKCU"),
                                  HasSubstr("121.0.2277.83)")));
  EXPECT_EQ(make(), S_OK);
  EXPECT_EQ(switches.size(), 1u);

  // With nothing installed any more, the creation says so and the next lookup is still made.
  user.set(client_state(STABLE), L"EBWebView", (dir.path() / "gone").native());
  auto environment = wv2::wait_for_environment(source, 5000);
  ASSERT_FALSE(environment.has_value());
  EXPECT_EQ(environment.error(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(notes.back(), wv2::MISSING_RUNTIME_TEXT);
  EXPECT_EQ(lookups, 4);
}

// What the Win32 host is given, standing in for it: a runtime that is never run.
struct HostStandIn {
  struct Idle final : fw::Runtime {
    [[noreturn]] void run() override { std::abort(); }
  };
  int built = 0;
  std::shared_ptr<platform::framework::win32::WebViewFactory> pages;
  auto host() {
    return
        [this](fw::Builder, fw::ApplicationContext, std::shared_ptr<platform::framework::win32::WebViewFactory> given)
            -> fw::FwResult<std::unique_ptr<fw::Runtime>> {
          ++built;
          pages = std::move(given);
          return std::unique_ptr<fw::Runtime>(new Idle());
        };
  }
};

fw::Builder logging_into(std::vector<std::pair<fw::LogLevel, std::string>>& logged) {
  fw::Builder builder;
  builder.logging = fw::Builder::Logging{
      .level = fw::LogLevel::Info,
      .install = {},
      .write = [&logged](fw::LogLevel level, std::string_view text) { logged.emplace_back(level, std::string(text)); },
  };
  return builder;
}

// The build of the application when the engine cannot start: the user is told, the text is
// logged, and the build fails with it (the start-up then prints it and ends with status 101).
TEST(WebView2Application, NoRuntimeOrNoEnvironmentTellsTheUserAndFailsTheBuild) {
  FakeEngine fake;
  *fake.fail_with = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  struct Case {
    bool runtime_found;
    std::string expected;
  };
  for (const Case& c : {Case{false, std::string(wv2::MISSING_RUNTIME_TEXT)},
                        Case{true, wv2::environment_failed_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))}}) {
    std::vector<std::string> told;
    std::vector<std::pair<fw::LogLevel, std::string>> logged;
    HostStandIn host;
    wv2::EngineServices services;
    services.find = [&](const fw::ApplicationContext& context,
                        const wv2::Note&) -> std::expected<wv2::EnvironmentSource, std::string> {
      EXPECT_EQ(context.config.identifier, "com.kelpwork.brivon");
      if (!c.runtime_found) return std::unexpected(std::string(wv2::MISSING_RUNTIME_TEXT));
      return fake.source();
    };
    services.tell_user = [&](const std::string& text) { told.push_back(text); };
    services.host = host.host();
    fw::ApplicationContext context;
    context.config.identifier = "com.kelpwork.brivon";

    auto built = wv2::build_webview2_application(logging_into(logged), std::move(context), services);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), c.expected);
    EXPECT_THAT(told, ElementsAre(c.expected));
    EXPECT_THAT(logged, ElementsAre(std::pair<fw::LogLevel, std::string>{fw::LogLevel::Error, c.expected}));
    // The host came first, so that a second launch would have handed over without any of this.
    EXPECT_EQ(host.built, 1);
  }
  EXPECT_THAT(wv2::environment_failed_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
              AllOf(HasSubstr("Brivon needs the Microsoft Edge WebView2 Runtime"), HasSubstr("0x80070002"),
                    HasSubstr("https://developer.microsoft.com/microsoft-edge/webview2/consumer/")));
}

TEST(WebView2Application, TheHostsPagesAreMadeInTheOneEnvironment) {
  FakeEngine fake;
  HostStandIn host;
  wv2::EngineServices services;
  services.find = [&](const fw::ApplicationContext&,
                      const wv2::Note& note) -> std::expected<wv2::EnvironmentSource, std::string> {
    note(fw::LogLevel::Info, "found");
    return fake.source();
  };
  services.tell_user = [](const std::string&) { ADD_FAILURE() << "the user was told something"; };
  services.host = host.host();
  std::vector<std::pair<fw::LogLevel, std::string>> logged;
  fw::ApplicationContext context;
  context.config.identifier = "com.kelpwork.brivon";
  auto built = wv2::build_webview2_application(logging_into(logged), std::move(context), services);
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_TRUE(host.pages);
  EXPECT_EQ(fake.log->environments.size(), 1u);
  EXPECT_THAT(logged,
              ElementsAre(std::pair<fw::LogLevel, std::string>{fw::LogLevel::Info, "found"},
                          std::pair<fw::LogLevel, std::string>{
                              fw::LogLevel::Info, "WebView2 environment started, browser version 120.0.2210.91"}));

  struct NoClient final : platform::framework::win32::WebViewClient {
    void web_message(std::string_view, std::string) override {}
    void document_started() override {}
    void open_link(const std::string&) override {}
  } client;
  HWND parent = CreateWindowExW(0, L"STATIC", L"page", WS_POPUP, 0, 0, 360, 225, nullptr, nullptr, nullptr, nullptr);
  auto page = host.pages->create(parent, {.label = "flyout", .page = "flyout.html", .transport_script = ""}, client);
  ASSERT_TRUE(page.has_value());
  pump_messages();
  EXPECT_EQ(fake.log->environments[0]->controllers.size(), 1u);
  page->reset();
  DestroyWindow(parent);
}

}  // namespace
}  // namespace brivon::testing::webview2
