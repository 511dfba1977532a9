// The application id's registration for toasts, against the registry of the system the tests run
// on (Windows builds only; under Wine, the throw-away prefix's). The tests use an id of their own.
#ifdef _WIN32
#include "platform/win32/app_id_registration.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::platform::win32 {
namespace {

constexpr std::string_view TEST_ID = "com.kelpwork.brivon.registration-test";
const std::vector<std::uint8_t> ICON = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};

std::optional<std::wstring> registered_text(const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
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

TEST_F(AppIdRegistrationTest, RegistersNameAndIconFileForTheCurrentUser) {
  const auto icon = folder_.path() / "com.kelpwork.brivon" / "icon.png";
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(registered_text(L"DisplayName"), L"Brivon");
  EXPECT_EQ(registered_text(L"IconUri"), icon.wstring());
  EXPECT_EQ(brivon::testing::file_contents(icon), std::string(ICON.begin(), ICON.end()));
  // A second start finds it and changes nothing, not even a removed icon file.
  std::filesystem::remove(icon);
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_FALSE(std::filesystem::exists(icon));
}

TEST_F(AppIdRegistrationTest, AnExistingRegistrationIsLeftAlone) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring theirs = L"Brivon (installed)";
  RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(theirs.c_str()),
                 static_cast<DWORD>((theirs.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  const auto icon = folder_.path() / "icon.png";
  ASSERT_TRUE(register_app_id(registration(icon)).has_value());
  EXPECT_EQ(registered_text(L"DisplayName"), theirs);
  EXPECT_EQ(registered_text(L"IconUri"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(icon));
}

TEST_F(AppIdRegistrationTest, AnIconThatCannotBeWrittenFailsAndRegistersNothing) {
  // The icon's folder would have to be where a file is.
  brivon::testing::write_file(folder_.path() / "occupied", "a file");
  const auto failed = register_app_id(registration(folder_.path() / "occupied" / "icon.png"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error() & 0xFFFF0000u, 0x80070000u) << std::hex << failed.error();
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, app_id_key(TEST_ID).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace brivon::platform::win32
#endif
