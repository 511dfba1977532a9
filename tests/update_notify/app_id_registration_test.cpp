// The application id's registration for toasts, against the registry of the system the tests run
// on (Windows builds only; under Wine, the throw-away prefix's). The tests use an id of their own.
#ifdef _WIN32
#include "platform/win32/app_id_registration.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::platform::win32 {
namespace {

constexpr std::string_view TEST_ID = "com.kelpwork.brivon.registration-test";
const std::vector<std::uint8_t> ICON = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
const std::string ICON_BYTES(ICON.begin(), ICON.end());

std::optional<std::wstring> registered_text(const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

void register_by_hand(const std::wstring& display_name, const std::optional<std::wstring>& icon_uri) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const auto set = [key](const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  set(L"DisplayName", display_name);
  if (icon_uri) set(L"IconUri", *icon_uri);
  RegCloseKey(key);
}

class AppIdRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str()); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str()); }

  AppIdRegistration registration(std::filesystem::path icon_file) const {
    return AppIdRegistration{.app_id = std::string(TEST_ID), .display_name = "Brivon", .icon_png = ICON,
                             .icon_file = std::move(icon_file)};
  }

  brivon::testing::TempDir folder_;
};

TEST_F(AppIdRegistrationTest, RegistersNameAndIconFileAndRepairsAMissingIcon) {
  const auto icon = folder_.path() / "com.kelpwork.brivon" / "icon.png";
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(registered_text(L"DisplayName"), L"Brivon");
  EXPECT_EQ(registered_text(L"IconUri"), icon.wstring());
  EXPECT_EQ(brivon::testing::file_contents(icon), ICON_BYTES);
  // A later start finds the registration; the icon file it names, deleted meanwhile, comes back.
  std::filesystem::remove(icon);
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(brivon::testing::file_contents(icon), ICON_BYTES);
  EXPECT_EQ(registered_text(L"IconUri"), icon.wstring());
  // So does its folder.
  std::filesystem::remove_all(icon.parent_path());
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(brivon::testing::file_contents(icon), ICON_BYTES);
}

TEST_F(AppIdRegistrationTest, AnIconThatCannotBeWrittenRegistersTheNameAloneUntilItCanBe) {
  // The icon's folder would have to be where a file is.
  const auto occupied = folder_.path() / "occupied";
  brivon::testing::write_file(occupied, "a file");
  const auto icon = occupied / "icon.png";
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(registered_text(L"DisplayName"), L"Brivon");
  EXPECT_EQ(registered_text(L"IconUri"), std::nullopt);
  // Once the way is free, the next start adds the icon to the registration it made.
  std::filesystem::remove(occupied);
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(registered_text(L"IconUri"), icon.wstring());
  EXPECT_EQ(brivon::testing::file_contents(icon), ICON_BYTES);
}

TEST_F(AppIdRegistrationTest, AnotherProgramsRegistrationIsLeftAlone) {
  struct Case {
    const char* name;
    std::wstring display_name;
    std::optional<std::wstring> icon_uri;
  };
  const auto icon = folder_.path() / "icon.png";
  const std::vector<Case> cases = {
      {"an installer's name without an icon", L"Brivon (installed)", std::nullopt},
      {"our name with an icon file elsewhere, missing", L"Brivon", (folder_.path() / "theirs.png").wstring()},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str());
    register_by_hand(c.display_name, c.icon_uri);
    ASSERT_TRUE(register_app_id(registration(icon)).has_value()) << c.name;
    EXPECT_EQ(registered_text(L"DisplayName"), c.display_name) << c.name;
    EXPECT_EQ(registered_text(L"IconUri"), c.icon_uri) << c.name;
    EXPECT_FALSE(std::filesystem::exists(icon)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "theirs.png")) << c.name;
  }
}

TEST_F(AppIdRegistrationTest, IconWriteFailuresNameTheirRealCause) {
  brivon::testing::write_file(folder_.path() / "occupied", "a file");
  std::filesystem::create_directories(folder_.path() / "a folder");
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<std::uint32_t> hresult;
    std::string message;
  };
  const std::vector<Case> cases = {
      // MinGW's C++ library reports an errno value here (ENOTDIR), with errno's own text: read as a
      // Windows code it would be error 20, "The system cannot find the device specified".
      {"folder through a file", folder_.path() / "occupied" / "icon.png", std::nullopt,
       fmt::format("{} (os error {})", std::generic_category().message(ENOTDIR), ENOTDIR)},
      // CreateFileW on a folder: a Windows code, as an HRESULT.
      {"file that is a folder", folder_.path() / "a folder", 0x80070005u, ""},
  };
  for (const Case& c : cases) {
    const auto written = write_app_icon(c.file, ICON);
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().hresult, c.hresult) << c.name;
    EXPECT_EQ(written.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace brivon::platform::win32
#endif
