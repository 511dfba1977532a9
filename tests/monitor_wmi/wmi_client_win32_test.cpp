// The Windows WMI client against the WMI of the system the tests run on (Windows builds only;
// under Wine, Wine's own WMI). ROOT\WMI answers no rows there, so the calls are made on classes
// that Wine implements: StdRegProv in ROOT\DEFAULT for the method chain, Win32_Processor in
// ROOT\CIMV2 for real rows.
#ifdef _WIN32
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/system_error.hpp"
#include "platform/win32/wmi_error_text.hpp"
#include "platform/win32/wmi_variant.hpp"
#include "platform/wmi_client.hpp"
#include "src/monitor/wmi.hpp"
#include "tests/monitor_wmi/wmi_outcome.hpp"

namespace brivon::platform::win32 {
namespace {

using brivon::testing::error_outcome;
using brivon::testing::Getter;

// HKEY_CURRENT_USER as StdRegProv's hDefKey: a uint32 whose top bit is set.
constexpr std::uint32_t HKCU_KEY = 0x80000001u;

class WmiClientOnTheSystem : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(client_.initialize()) << "COM initialisation"; }

  WmiConnection connect(std::string_view path) {
    auto connection = client_.connect(path);
    EXPECT_TRUE(connection) << path << ": " << (connection ? "" : client_.error_text(connection.error()));
    return connection.value_or(WmiConnection{});
  }

  WmiClient& client_ = system_wmi_client();
};

TEST_F(WmiClientOnTheSystem, MethodChainOnStdRegProv) {
  struct Case {
    std::string name;
    std::string class_name;
    std::string method;
    std::vector<WmiInputField> input;
    std::string outcome;  // "ok", or the failing call
  };
  const std::vector<Case> cases = {
      {"uint32 with the top bit set", "StdRegProv", "EnumKey", {{"hDefKey", HKCU_KEY}}, "ok"},
      {"no input at all", "StdRegProv", "EnumKey", {}, "ok"},
      {"unknown input", "StdRegProv", "EnumKey", {{"NoSuchInput", std::uint32_t{1}}},
       "IWbemClassObject::Put(NoSuchInput)"},
      {"unknown method", "StdRegProv", "NoSuchMethod", {{"hDefKey", HKCU_KEY}}, "IWbemClassObject::GetMethod"},
      {"unknown class", "NoSuchClass", "EnumKey", {{"hDefKey", HKCU_KEY}}, "IWbemServices::GetObject"},
  };
  const WmiConnection connection = connect("ROOT\\DEFAULT");
  for (const Case& c : cases) {
    const auto called = client_.exec_method(connection, c.class_name, c.method, c.class_name, c.input);
    EXPECT_EQ(called ? "ok" : called.error().what, c.outcome) << c.name;
    if (!called) {
      // A failed call carries its HRESULT, and its text names the call and the code.
      ASSERT_TRUE(called.error().hresult.has_value()) << c.name;
      EXPECT_TRUE(static_cast<std::int32_t>(*called.error().hresult) < 0) << c.name;
      const std::string text = client_.error_text(called.error());
      EXPECT_TRUE(text.starts_with(c.outcome + ": ")) << text;
      EXPECT_TRUE(text.ends_with(fmt::format("0x{:08X}", *called.error().hresult)) ||
                  text.ends_with(fmt::format("(0x{:08X})", *called.error().hresult)))
          << text;
    }
  }
  client_.release(connection);
}

// Why a uint32 goes as VT_I4: WMI refuses the same bits as VT_UI4.
TEST_F(WmiClientOnTheSystem, Uint32InputIsTakenAsVtI4AndRefusedAsVtUi4) {
  IWbemLocator* locator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<void**>(&locator)),
            S_OK);
  BSTR path = SysAllocString(L"ROOT\\DEFAULT");
  IWbemServices* services = nullptr;
  ASSERT_EQ(locator->ConnectServer(path, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
  BSTR class_name = SysAllocString(L"StdRegProv");
  IWbemClassObject* definition = nullptr;
  ASSERT_EQ(services->GetObject(class_name, 0, nullptr, &definition, nullptr), S_OK);
  IWbemClassObject* signature = nullptr;
  ASSERT_EQ(definition->GetMethod(L"EnumKey", 0, &signature, nullptr), S_OK);
  IWbemClassObject* input = nullptr;
  ASSERT_EQ(signature->SpawnInstance(0, &input), S_OK);

  VARIANT unsigned_value;
  VariantInit(&unsigned_value);
  unsigned_value.vt = VT_UI4;
  unsigned_value.ulVal = HKCU_KEY;
  EXPECT_EQ(input->Put(L"hDefKey", 0, &unsigned_value, 0), WBEM_E_TYPE_MISMATCH);
  VARIANT ours = wmi_input_variant(WmiInputField{"hDefKey", HKCU_KEY});
  EXPECT_EQ(input->Put(L"hDefKey", 0, &ours, 0), S_OK);
  VARIANT back;
  VariantInit(&back);
  ASSERT_EQ(input->Get(L"hDefKey", 0, &back, nullptr, nullptr), S_OK);
  EXPECT_EQ(back.vt, VT_I4);
  EXPECT_EQ(static_cast<std::uint32_t>(back.lVal), HKCU_KEY);
  VariantClear(&back);

  input->Release();
  signature->Release();
  definition->Release();
  SysFreeString(class_name);
  services->Release();
  SysFreeString(path);
  locator->Release();
}

// Reads a property of a real row through the client's getters.
struct RowReader {
  const WmiRow& row;
  std::string property;
  WmiResult<std::string> text() const { return row.text(property); }
  WmiResult<bool> boolean() const { return row.boolean(property); }
  WmiResult<std::uint8_t> u8() const { return row.u8(property); }
  WmiResult<std::vector<std::uint8_t>> u8_list() const { return row.u8_list(property); }
  WmiResult<std::vector<std::uint16_t>> u16_list() const { return row.u16_list(property); }
};

TEST_F(WmiClientOnTheSystem, RowGettersOnWin32Processor) {
  struct Case {
    std::string property;
    Getter getter;
    std::string outcome;  // empty: any text that is not empty
  };
  const auto type_error = [](std::string_view property, unsigned vt) {
    return fmt::format("error property {} has an unexpected type (variant type 0x{:04X})", property, vt);
  };
  const std::vector<Case> cases = {
      {"Name", Getter::Text, ""},
      // uint16 properties, which WMI hands out as VT_I4: x64 (9) and 64 bits.
      {"Architecture", Getter::U8, "u8 9"},
      {"AddressWidth", Getter::U8, "u8 64"},
      {"Name", Getter::Boolean, type_error("Name", VT_BSTR)},
      {"Name", Getter::U8, type_error("Name", VT_BSTR)},
      {"Architecture", Getter::Text, type_error("Architecture", VT_I4)},
      {"Architecture", Getter::U8List, type_error("Architecture", VT_I4)},
      {"UniqueId", Getter::Text, "error property UniqueId is null null"},
      {"NoSuchProperty", Getter::Text, "error IWbemClassObject::Get(NoSuchProperty) (0x80041002)"},
  };
  const WmiConnection connection = connect("ROOT\\CIMV2");
  int rows = 0;
  const auto queried = client_.query(connection, "SELECT Name, Architecture, AddressWidth, UniqueId FROM Win32_Processor",
                                     [&](const WmiRow& row) -> WmiStatus {
                                       ++rows;
                                       for (const Case& c : cases) {
                                         const std::string got =
                                             brivon::testing::getter_outcome(c.getter, RowReader{row, c.property});
                                         if (c.outcome.empty()) {
                                           EXPECT_TRUE(got.starts_with("text ") && got.size() > 5) << got;
                                         } else {
                                           EXPECT_EQ(got, c.outcome) << c.property;
                                         }
                                       }
                                       return {};
                                     });
  ASSERT_TRUE(queried) << client_.error_text(queried.error());
  EXPECT_GE(rows, 1);
  // A visitor's error ends the query and is its answer.
  const auto stopped = client_.query(connection, "SELECT Name FROM Win32_Processor",
                                     [](const WmiRow& row) -> WmiStatus { return std::unexpected(row.u8("Name").error()); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(error_outcome(stopped.error()), "error property Name has an unexpected type (variant type 0x0008)");
  client_.release(connection);
}

TEST_F(WmiClientOnTheSystem, FailedConnectionsAndQueries) {
  const auto unknown = client_.connect("ROOT\\NoSuchNamespace");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(error_outcome(unknown.error()), "error IWbemLocator::ConnectServer (0x8004100E)");
  const WmiConnection connection = connect("ROOT\\CIMV2");
  const auto malformed = client_.query(connection, "SELECT FROM", [](const WmiRow&) -> WmiStatus { return {}; });
  ASSERT_FALSE(malformed);
  ASSERT_TRUE(malformed.error().hresult.has_value());
  EXPECT_TRUE(static_cast<std::int32_t>(*malformed.error().hresult) < 0);
  client_.release(connection);
}

// The whole back end over the system's WMI: a machine whose ROOT\WMI has no panel (Wine's, or a
// desktop PC's) lists none, without an error.
TEST_F(WmiClientOnTheSystem, BackEndListsNoPanelWithoutAnError) {
  const auto listed = monitor::wmi::list_wmi_monitors(client_, monitor::wmi::default_thread_starter());
  ASSERT_TRUE(listed) << listed.error().fmt();
  EXPECT_TRUE(listed->empty());
}

TEST(WmiErrorText, WmiMessagesFirstThenTheSystemsThenTheCode) {
  // A module whose message table holds texts that the system's does not, as wmiutils.dll holds
  // those of WMI's codes: wininet.dll with its 12xxx errors (12002, the time-out).
  const HMODULE with_messages = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(with_messages, nullptr);
  ASSERT_EQ(system_error::windows_message(12002), std::nullopt);
  const auto timed_out = module_message(with_messages, 12002);
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_FALSE(timed_out->empty() || timed_out->ends_with("\n") || timed_out->ends_with(" ")) << *timed_out;
  // The test program has no message table.
  const HMODULE without_messages = GetModuleHandleW(nullptr);
  EXPECT_EQ(module_message(without_messages, 12002), std::nullopt);
  EXPECT_EQ(module_message(nullptr, 12002), std::nullopt);

  const std::string system_denied = system_error::windows_message(0x80070005).value_or("?");
  EXPECT_EQ(wmi_error_text(WmiError{"property Level is null", std::nullopt, true}, with_messages),
            "property Level is null");
  EXPECT_EQ(wmi_error_text(WmiError{"IWbemServices::ExecQuery", 12002u}, with_messages),
            "IWbemServices::ExecQuery: " + *timed_out + " (0x00002EE2)");
  // A code the module has no text for takes the system's.
  EXPECT_EQ(wmi_error_text(WmiError{"IWbemServices::ExecQuery", 0x80070005u}, with_messages),
            "IWbemServices::ExecQuery: " + system_denied + " (0x80070005)");
  EXPECT_EQ(wmi_error_text(WmiError{"IWbemServices::ExecQuery", 0x80070005u}, without_messages),
            "IWbemServices::ExecQuery: " + system_denied + " (0x80070005)");
  EXPECT_EQ(wmi_error_text(WmiError{"IEnumWbemClassObject::Next", 0x8004FFFFu}, without_messages),
            "IEnumWbemClassObject::Next: 0x8004FFFF");
  FreeLibrary(with_messages);
  // WMI's own messages, from wmiutils.dll of the system's wbem folder, are what the client shows.
  EXPECT_NE(wmi_message_module(), nullptr);
  const WmiError not_supported{"IEnumWbemClassObject::Next", 0x8004100C};
  EXPECT_EQ(system_wmi_client().error_text(not_supported), wmi_error_text(not_supported, wmi_message_module()));
}

}  // namespace
}  // namespace brivon::platform::win32
#endif
