// What the process does first: the hardened DLL search, then the application's own
// AppUserModelID. The calls and their order with recorded stand-ins; then the real calls, in this
// test process, against a DLL that a load by name would otherwise find in the current folder or
// along PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shobjidl.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/process_start.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::testing {
namespace {

namespace w32 = brivon::platform::win32;
using ::testing::ElementsAre;

TEST(ProcessStart, FirstTheDllSearchThenTheAppUserModelId) {
  std::vector<std::wstring> calls;
  w32::ProcessStartCalls recorded{
      .set_default_dll_directories =
          [&calls](DWORD flags) {
            calls.push_back(L"SetDefaultDllDirectories " + std::to_wstring(flags));
            return TRUE;
          },
      .set_app_user_model_id =
          [&calls](PCWSTR id) {
            calls.push_back(std::wstring(L"SetCurrentProcessExplicitAppUserModelID ") + id);
            return S_OK;
          },
  };
  w32::start_process("com.kelpwork.brivon", recorded);
  EXPECT_THAT(calls, ElementsAre(L"SetDefaultDllDirectories " + std::to_wstring(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS),
                                 L"SetCurrentProcessExplicitAppUserModelID com.kelpwork.brivon"));
}

// A DLL that no folder of the default search holds: the tests' folder does not have it.
std::filesystem::path probe_dll() {
  std::array<wchar_t, MAX_PATH> exe{};
  GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  return (std::filesystem::path(exe.data()).parent_path() / BRIVON_PROBE_DLL).lexically_normal();
}

// Whether a load by `name` finds the DLL; an answer that found it is unloaded again.
bool loads(const wchar_t* name) {
  HMODULE module = LoadLibraryW(name);
  if (module) FreeLibrary(module);
  return module != nullptr;
}

TEST(ProcessStart, LoadsByNameNoLongerSearchTheCurrentFolderOrPath) {
  ASSERT_TRUE(std::filesystem::is_regular_file(probe_dll())) << probe_dll().string();
  TempDir dir;
  const auto current = dir.path() / "current";
  const auto on_path = dir.path() / "on path";
  std::filesystem::create_directories(current);
  std::filesystem::create_directories(on_path);
  std::filesystem::copy_file(probe_dll(), current / "brivon_probe_current.dll");
  std::filesystem::copy_file(probe_dll(), on_path / "brivon_probe_path.dll");

  std::array<wchar_t, MAX_PATH> was_current{};
  GetCurrentDirectoryW(static_cast<DWORD>(was_current.size()), was_current.data());
  std::array<wchar_t, 32767> was_path{};
  GetEnvironmentVariableW(L"PATH", was_path.data(), static_cast<DWORD>(was_path.size()));
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (on_path.native() + L";" + was_path.data()).c_str()));

  // The standard search finds both, which is what the start is there to stop.
  const bool before_current = loads(L"brivon_probe_current.dll");
  const bool before_path = loads(L"brivon_probe_path.dll");
  platform::start_process("com.kelpwork.brivon.test");
  const bool after_current = loads(L"brivon_probe_current.dll");
  const bool after_path = loads(L"brivon_probe_path.dll");
  const bool system_dll = loads(L"shcore.dll");

  SetCurrentDirectoryW(was_current.data());
  SetEnvironmentVariableW(L"PATH", was_path.data());
  EXPECT_TRUE(before_current);
  EXPECT_TRUE(before_path);
  EXPECT_FALSE(after_current);
  EXPECT_FALSE(after_path);
  EXPECT_TRUE(system_dll);

  // Where the shell tells the id back (Wine's answers E_NOTIMPL), it is the one given.
  PWSTR id = nullptr;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&id)) && id) {
    EXPECT_EQ(std::wstring(id), L"com.kelpwork.brivon.test");
    CoTaskMemFree(id);
  }
}

}  // namespace
}  // namespace brivon::testing
