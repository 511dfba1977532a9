#pragma once
// The interface IDs of the WebView2 fact sheet the declarations were written from, copied here
// as the sheet gives them and kept apart from abi.hpp: the fake engine answers QueryInterface
// with these alone, and a test compares them with abi.hpp's, so that a mistyped IID there fails
// a test instead of passing against a fake that shares it.
#include "platform/win32/framework/webview2/abi.hpp"
#include "platform/win32/framework/webview2/com.hpp"

namespace brivon::testing::webview2 {

namespace wv2 = brivon::platform::framework::win32::webview2;

// No definition: an interface that is not in the table cannot be answered by the fake.
template <class Interface>
struct SheetIid;

#define BRIVON_SHEET_IID(Name, text)                          \
  template <>                                                 \
  struct SheetIid<wv2::Name> {                                \
    static constexpr const char* name = #Name;                \
    static constexpr GUID iid = wv2::guid(text);              \
  };

BRIVON_SHEET_IID(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc")
BRIVON_SHEET_IID(ICoreWebView2EnvironmentOptions, "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5")
BRIVON_SHEET_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d")
BRIVON_SHEET_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c")
BRIVON_SHEET_IID(ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f")
BRIVON_SHEET_IID(ICoreWebView2Controller2, "c979903e-d4ca-4228-92eb-47ee3fa96eab")
BRIVON_SHEET_IID(ICoreWebView2Controller3, "f9614724-5d2b-41dc-aef7-73d62b51543b")
BRIVON_SHEET_IID(ICoreWebView2Controller4, "97d418d5-a426-4e49-a151-e1a10f327d9e")
BRIVON_SHEET_IID(ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e")
BRIVON_SHEET_IID(ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00")
BRIVON_SHEET_IID(ICoreWebView2Settings2, "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a")
BRIVON_SHEET_IID(ICoreWebView2Settings3, "fdb5ab74-af33-4854-84f0-0a631deb5eba")
BRIVON_SHEET_IID(ICoreWebView2Settings4, "cb56846c-4168-4d53-b04f-03b6d6796ff2")
BRIVON_SHEET_IID(ICoreWebView2WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71")
BRIVON_SHEET_IID(ICoreWebView2WebResourceRequestedEventArgs, "453e667f-12c7-49d4-be6d-ddbe7956f57a")
BRIVON_SHEET_IID(ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5")
BRIVON_SHEET_IID(ICoreWebView2WebResourceResponse, "aafcc94f-fa27-48fd-97df-830ef75aaec9")
BRIVON_SHEET_IID(ICoreWebView2WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2")
BRIVON_SHEET_IID(ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849")
BRIVON_SHEET_IID(ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3")
BRIVON_SHEET_IID(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49")
BRIVON_SHEET_IID(ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651")
BRIVON_SHEET_IID(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9")
BRIVON_SHEET_IID(ICoreWebView2PermissionRequestedEventHandler, "15e1c6a3-c72a-4df3-91d7-d097fbec6bfd")
BRIVON_SHEET_IID(ICoreWebView2PermissionRequestedEventArgs, "973ae2ef-ff18-4894-8fb2-3c758f046810")
BRIVON_SHEET_IID(ICoreWebView2ProcessFailedEventHandler, "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1")
BRIVON_SHEET_IID(ICoreWebView2ProcessFailedEventArgs, "8155a9a4-1474-4a86-8cae-151b0fa6b8ca")
BRIVON_SHEET_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                 "b99369f3-9b11-47b5-bc6f-8e7895fcea17")
BRIVON_SHEET_IID(ICoreWebView2ExecuteScriptCompletedHandler, "49511172-cc67-4bca-9923-137112f4c4cc")
BRIVON_SHEET_IID(ICoreWebView2ContentLoadingEventHandler, "7af5cc82-ae19-4964-bd71-b9bc5f03e85d")
BRIVON_SHEET_IID(ICoreWebView2ContentLoadingEventArgs, "2a800835-2179-45d6-a745-6657e9a546b9")

#undef BRIVON_SHEET_IID

// A reference-counted object of the fake engine. It answers QueryInterface for IUnknown and for
// the sheet's IID of each interface it implements and of each interface those extend, and for
// nothing else, as the runtime does.
template <class Primary, class... More>
using SheetObject = wv2::BasicComObject<SheetIid, Primary, More...>;

}  // namespace brivon::testing::webview2
