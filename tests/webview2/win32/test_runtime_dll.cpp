// A stand-in for the runtime's EmbeddedBrowserWebView.dll, built in four forms: one whose
// creation export makes an environment (later, as a posted timer, as the runtime's does) and
// records what it was called with; one like it that imports a DLL of its own by name, as the
// runtime does; one whose export refuses at once; one without the export.
#include <windows.h>

#include <cwchar>

#include "platform/win32/framework/webview2/abi.hpp"
#include "platform/win32/framework/webview2/com.hpp"
#include "tests/webview2/win32/sheet_iids.hpp"
#include "tests/webview2/win32/test_runtime_call.hpp"

namespace wv2 = brivon::platform::framework::win32::webview2;

#ifdef BRIVON_TEST_RUNTIME_IMPORTS
extern "C" __declspec(dllimport) int brivon_test_runtime_dependency();
#endif

namespace {

RecordedCall recorded{};

class Environment final : public wv2::ComObject<wv2::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      wv2::ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    *version = wv2::co_task_copy(L"99.0.1150.38 (test DLL)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(wv2::ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           wv2::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(wv2::EventToken) override { return E_NOTIMPL; }
};

wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;

[[maybe_unused]] void CALLBACK complete(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto* handler = pending;
  pending = nullptr;
  if (!handler) return;
  auto environment = wv2::make_com<Environment>();
  handler->Invoke(S_OK, environment.get());
  handler->Release();
}

}  // namespace

extern "C" __declspec(dllexport) const RecordedCall* brivon_test_recorded_call() { return &recorded; }

#ifndef BRIVON_TEST_RUNTIME_NO_EXPORT
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool unknown, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ++recorded.calls;
#ifdef BRIVON_TEST_RUNTIME_IMPORTS
  if (brivon_test_runtime_dependency() != 1) return E_UNEXPECTED;
#endif
  recorded.first_argument = unknown ? 1 : 0;
  recorded.runtime_type = runtime_type;
  recorded.user_data_folder[0] = L'\0';
  if (user_data_folder) std::wcsncpy(recorded.user_data_folder, user_data_folder, MAX_PATH - 1);
  recorded.options_given = options ? 1 : 0;
  recorded.additional_browser_arguments[0] = L'\0';
  recorded.target_compatible_browser_version[0] = L'\0';
  if (options) {
    // Asked for as the runtime asks: by the IID of the fact sheet.
    void* found = nullptr;
    if (FAILED(options->QueryInterface(brivon::testing::webview2::SheetIid<wv2::ICoreWebView2EnvironmentOptions>::iid,
                                       &found))) {
      return E_NOINTERFACE;
    }
    auto* asked = static_cast<wv2::ICoreWebView2EnvironmentOptions*>(found);
    LPWSTR text = nullptr;
    if (SUCCEEDED(asked->get_AdditionalBrowserArguments(&text)) && text) {
      std::wcsncpy(recorded.additional_browser_arguments, text, 255);
      CoTaskMemFree(text);
    }
    text = nullptr;
    if (SUCCEEDED(asked->get_TargetCompatibleBrowserVersion(&text)) && text) {
      std::wcsncpy(recorded.target_compatible_browser_version, text, 63);
      CoTaskMemFree(text);
    }
    asked->Release();
  }
#ifdef BRIVON_TEST_RUNTIME_REFUSES
  (void)handler;
  return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
#else
  if (!handler || pending) return E_UNEXPECTED;
  handler->AddRef();
  pending = handler;
  SetTimer(nullptr, 0, 0, complete);
  return S_OK;
#endif
}
#endif
