// Our interface declarations against the runtime's published slot numbers: a method declared in
// the wrong place, or a slot left out, would send every later call to another method. g++ (the
// Itanium C++ ABI that MinGW uses) stores a virtual member pointer as 1 + its byte offset in the
// vtable, so the slot can be read back from the declaration itself.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/framework/webview2/abi.hpp"
#include "tests/webview2/win32/fake_engine.hpp"
#include "tests/webview2/win32/sheet_iids.hpp"

namespace brivon::testing::webview2 {
namespace {

template <class Method>
std::size_t slot(Method method) {
  static_assert(sizeof(Method) == 2 * sizeof(void*), "an Itanium-ABI member pointer");
  std::uintptr_t raw = 0;
  std::memcpy(&raw, &method, sizeof(raw));
  EXPECT_EQ(raw % sizeof(void*), 1u) << "not a virtual member";
  return (raw - 1) / sizeof(void*);
}

TEST(WebView2Declarations, MethodsSitInTheRuntimesSlots) {
  EXPECT_EQ(slot(&wv2::ICoreWebView2Environment::CreateCoreWebView2Controller), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Environment::CreateWebResourceResponse), 4u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Environment::get_BrowserVersionString), 5u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10u);

  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller::put_IsVisible), 4u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller::put_Bounds), 6u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller::MoveFocus), 12u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller::Close), 24u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller::get_CoreWebView2), 25u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller2::put_DefaultBackgroundColor), 27u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller3::get_RasterizationScale), 28u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller3::put_BoundsMode), 35u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller4::get_AllowExternalDrop), 36u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Controller4::put_AllowExternalDrop), 37u);

  EXPECT_EQ(slot(&wv2::ICoreWebView2::get_Settings), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::get_Source), 4u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::Navigate), 5u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_NavigationStarting), 7u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_ContentLoading), 9u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::remove_ContentLoading), 10u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_PermissionRequested), 23u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_ProcessFailed), 25u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::ExecuteScript), 29u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_WebMessageReceived), 34u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_NewWindowRequested), 44u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::add_WebResourceRequested), 55u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::AddWebResourceRequestedFilter), 57u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2::remove_WindowCloseRequested), 60u);

  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings::put_IsScriptEnabled), 4u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings::put_IsWebMessageEnabled), 6u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings::put_IsStatusBarEnabled), 10u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings::put_AreDevToolsEnabled), 12u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings::put_IsZoomControlEnabled), 18u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2Settings4::put_IsGeneralAutofillEnabled), 28u);

  EXPECT_EQ(slot(&wv2::ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2WebResourceRequest::get_Uri), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2PermissionRequestedEventArgs::put_State), 7u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2ContentLoadingEventHandler::Invoke), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage), 3u);
  EXPECT_EQ(slot(&wv2::ICoreWebView2ContentLoadingEventArgs::get_NavigationId), 4u);

  // The plain types the calls pass by value.
  EXPECT_EQ(sizeof(wv2::Color), 4u);
  EXPECT_EQ(sizeof(wv2::EventToken), 8u);
  EXPECT_EQ(sizeof(wv2::ProcessFailedKind), 4u);
}

TEST(WebView2Declarations, InterfaceIdsAreReadFromTheirRegistryForm) {
  constexpr GUID id = wv2::ICoreWebView2::iid;  // 76eceacb-0462-4d94-ac83-423a6793775e
  EXPECT_EQ(id.Data1, 0x76eceacbul);
  EXPECT_EQ(id.Data2, 0x0462);
  EXPECT_EQ(id.Data3, 0x4d94);
  const unsigned char tail[8] = {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e};
  EXPECT_EQ(std::memcmp(id.Data4, tail, sizeof(tail)), 0);
}

template <class... Interfaces>
void expect_the_sheets_iids() {
  (
      [] {
        EXPECT_TRUE(IsEqualGUID(Interfaces::iid, SheetIid<Interfaces>::iid))
            << SheetIid<Interfaces>::name << " has another IID than the sheet's";
      }(),
      ...);
}

TEST(WebView2Declarations, EveryInterfaceHasTheSheetsIid) {
  expect_the_sheets_iids<
      wv2::ICoreWebView2Environment, wv2::ICoreWebView2EnvironmentOptions,
      wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, wv2::ICoreWebView2Controller,
      wv2::ICoreWebView2Controller2, wv2::ICoreWebView2Controller3, wv2::ICoreWebView2Controller4, wv2::ICoreWebView2,
      wv2::ICoreWebView2Settings, wv2::ICoreWebView2Settings2, wv2::ICoreWebView2Settings3, wv2::ICoreWebView2Settings4,
      wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2WebResourceRequestedEventArgs,
      wv2::ICoreWebView2WebResourceRequest, wv2::ICoreWebView2WebResourceResponse,
      wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2WebMessageReceivedEventArgs,
      wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2NavigationStartingEventArgs,
      wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2NewWindowRequestedEventArgs,
      wv2::ICoreWebView2PermissionRequestedEventHandler, wv2::ICoreWebView2PermissionRequestedEventArgs,
      wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2ProcessFailedEventArgs,
      wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      wv2::ICoreWebView2ExecuteScriptCompletedHandler, wv2::ICoreWebView2ContentLoadingEventHandler,
      wv2::ICoreWebView2ContentLoadingEventArgs>();
}

// The fake answers the sheet's IIDs, for an interface and the ones it extends, and nothing else.
TEST(WebView2FakeEngine, AnswersQueryInterfaceForTheSheetsIidsOnly) {
  FakeEngine engine;
  auto environment = wv2::make_com<FakeEnvironment>(engine.log);
  auto controller = wv2::make_com<FakeController>(environment.get(), nullptr);
  for (const GUID& id : {SheetIid<wv2::ICoreWebView2Controller>::iid, SheetIid<wv2::ICoreWebView2Controller2>::iid,
                         SheetIid<wv2::ICoreWebView2Controller3>::iid, SheetIid<wv2::ICoreWebView2Controller4>::iid,
                         IID_IUnknown}) {
    void* found = nullptr;
    EXPECT_EQ(controller->QueryInterface(id, &found), S_OK);
    if (found) static_cast<IUnknown*>(found)->Release();
  }
  for (const GUID& id : {SheetIid<wv2::ICoreWebView2>::iid, wv2::guid("97d418d5-a426-4e49-a151-e1a10f327d9f")}) {
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(controller->QueryInterface(id, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
  }
}

}  // namespace
}  // namespace brivon::testing::webview2
