// brivon.exe's application manifest, read as Windows reads it: the RT_MANIFEST resource 1, and
// its settings through an activation context made from that resource. Its DPI awareness comes
// from there before any code of the program runs, so that a box shown at start (a fatal error) is
// drawn sharp: per-monitor v2 (Windows 10 1703 and later), else per-monitor (Windows 8.1 and
// later Windows 10 builds); the call at start covers what is left.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brivon::testing {
namespace {

std::filesystem::path brivon_exe() {
  std::array<wchar_t, MAX_PATH> exe{};
  GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  return (std::filesystem::path(exe.data()).parent_path() / BRIVON_EXE).lexically_normal();
}

// One windowsSettings value as the activation context answers it; none when it is not there.
std::optional<std::wstring> setting(HANDLE context, const wchar_t* name_space, const wchar_t* name) {
  std::array<wchar_t, 256> value{};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, context, name_space, name, value.data(), value.size(), &written)) return std::nullopt;
  return std::wstring(value.data());
}

TEST(Win32Manifest, BrivonExeDeclaresPerMonitorV2DpiAwarenessWithPerMonitorAsFallback) {
  const std::filesystem::path exe = brivon_exe();
  ASSERT_TRUE(std::filesystem::is_regular_file(exe)) << exe.string();

  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  HGLOBAL loaded = found ? LoadResource(image, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  const std::string manifest = bytes ? std::string(bytes, SizeofResource(image, found)) : std::string();
  FreeLibrary(image);
  ASSERT_FALSE(manifest.empty()) << "brivon.exe has no manifest resource 1";

  ACTCTXW request{};
  request.cbSize = sizeof(request);
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = exe.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();
  const auto awareness = setting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness");
  const auto aware = setting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware");
  ReleaseActCtx(context);
  EXPECT_EQ(awareness, std::optional<std::wstring>(L"PerMonitorV2, PerMonitor")) << manifest;
  // What Windows before 10 1607 reads: per-monitor on 8.1, system aware on Vista to 8.
  EXPECT_EQ(aware, std::optional<std::wstring>(L"true/pm")) << manifest;
}

}  // namespace
}  // namespace brivon::testing
