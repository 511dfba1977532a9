// One toast through the program's own update toast (application id registration, document,
// notifier), then a look at the notification history of the application id for it.
#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/win32/com_ref.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/winrt.hpp"
#include "src/update_notify.hpp"
#include "tests/smoke/program/smoke.hpp"

// MinGW has no headers for Windows.UI.Notifications and Windows.Data.Xml.Dom: the interfaces of
// the history lookup, declared from their documented ABI (each derives from IInspectable and lists
// its methods in declaration order, up to the last one called).
namespace brivon::smoke {
namespace {

constexpr IID IID_IToastNotificationManagerStatics2 = {
    0x7ab93c52, 0x0e48, 0x4750, {0xba, 0x9d, 0x1a, 0x41, 0x13, 0x98, 0x18, 0x47}};
constexpr IID IID_IToastNotificationHistory2 = {
    0x3bc3d253, 0x2f31, 0x4092, {0x91, 0x29, 0x8a, 0xd5, 0xab, 0xf0, 0x67, 0xda}};
constexpr IID IID_IToastNotification = {0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
constexpr IID IID_IXmlNodeSerializer = {0x5cc5b382, 0xe6dd, 0x4991, {0xab, 0xef, 0x06, 0xd8, 0xd2, 0xe7, 0xbd, 0x0c}};

struct IToastNotificationManagerStatics2 : IInspectable {
  // value: Windows.UI.Notifications.IToastNotificationHistory.
  virtual HRESULT STDMETHODCALLTYPE get_History(IInspectable** value) = 0;
};

struct IToastNotificationHistory2 : IInspectable {
  // result: IVectorView<Windows.UI.Notifications.ToastNotification>.
  virtual HRESULT STDMETHODCALLTYPE GetHistory(IInspectable** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHistoryWithId(HSTRING application_id, IInspectable** result) = 0;
};

// Windows.Foundation.Collections.IVectorView<ToastNotification>: a parameterised interface, used
// only as it is handed out (never asked for by its IID).
struct IToastNotificationVectorView : IInspectable {
  // item: Windows.UI.Notifications.IToastNotification.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IInspectable** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

struct IToastNotification : IInspectable {
  // value: Windows.Data.Xml.Dom.IXmlDocument.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IInspectable** value) = 0;
};

struct IXmlNodeSerializer : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetXml(HSTRING* outer_xml) = 0;
};

// How long the history is asked again for a toast that Windows accepted.
constexpr auto HISTORY_WAIT = std::chrono::seconds(5);
constexpr auto HISTORY_POLL = std::chrono::milliseconds(250);

using platform::win32::ComRef;
using platform::win32::HString;
using platform::win32::RuntimeScope;

struct History {
  UINT32 size = 0;
  bool holds = false;
};

std::unexpected<std::string> call_failed(std::string_view call, HRESULT hr) {
  return std::unexpected(fmt::format("{}: {}", call, hresult_text(static_cast<std::uint32_t>(hr))));
}

// The toasts of the application id in the history, and whether one of them carries `marker`.
std::expected<History, std::string> read_history(std::string_view marker) {
  HString manager_class;
  if (const HRESULT hr = manager_class.assign("Windows.UI.Notifications.ToastNotificationManager"); FAILED(hr)) {
    return call_failed("WindowsCreateString", hr);
  }
  ComRef<IToastNotificationManagerStatics2> manager;
  if (const HRESULT hr =
          RoGetActivationFactory(manager_class.get(), IID_IToastNotificationManagerStatics2, manager.put_void());
      FAILED(hr)) {
    return call_failed("RoGetActivationFactory(IToastNotificationManagerStatics2)", hr);
  }
  ComRef<IInspectable> history;
  if (const HRESULT hr = manager->get_History(history.put()); FAILED(hr)) {
    return call_failed("IToastNotificationManagerStatics2::get_History", hr);
  }
  ComRef<IToastNotificationHistory2> history2;
  if (const HRESULT hr = history->QueryInterface(IID_IToastNotificationHistory2, history2.put_void()); FAILED(hr)) {
    return call_failed("QueryInterface(IToastNotificationHistory2)", hr);
  }
  HString app_id;
  if (const HRESULT hr = app_id.assign(update_check::TOAST_APP_ID); FAILED(hr)) {
    return call_failed("WindowsCreateString", hr);
  }
  ComRef<IInspectable> list;
  if (const HRESULT hr = history2->GetHistoryWithId(app_id.get(), list.put()); FAILED(hr)) {
    return call_failed("IToastNotificationHistory2::GetHistoryWithId", hr);
  }
  auto* toasts = static_cast<IToastNotificationVectorView*>(list.get());
  History out;
  if (const HRESULT hr = toasts->get_Size(&out.size); FAILED(hr)) {
    return call_failed("IVectorView<ToastNotification>::get_Size", hr);
  }
  for (UINT32 index = 0; index < out.size && !out.holds; ++index) {
    ComRef<IInspectable> item;
    if (const HRESULT hr = toasts->GetAt(index, item.put()); FAILED(hr)) {
      return call_failed("IVectorView<ToastNotification>::GetAt", hr);
    }
    ComRef<IToastNotification> toast;
    if (const HRESULT hr = item->QueryInterface(IID_IToastNotification, toast.put_void()); FAILED(hr)) {
      return call_failed("QueryInterface(IToastNotification)", hr);
    }
    ComRef<IInspectable> content;
    if (const HRESULT hr = toast->get_Content(content.put()); FAILED(hr)) {
      return call_failed("IToastNotification::get_Content", hr);
    }
    ComRef<IXmlNodeSerializer> serializer;
    if (const HRESULT hr = content->QueryInterface(IID_IXmlNodeSerializer, serializer.put_void()); FAILED(hr)) {
      return call_failed("QueryInterface(IXmlNodeSerializer)", hr);
    }
    HString xml;
    if (const HRESULT hr = serializer->GetXml(xml.put()); FAILED(hr)) {
      return call_failed("IXmlNodeSerializer::GetXml", hr);
    }
    out.holds = xml.text().find(marker) != std::string::npos;
  }
  return out;
}

}  // namespace

void check_toast(Checks& checks) {
  // The update toast with a version of its own, so that this toast is told apart in the history.
  const std::string version = fmt::format("0.0.0-smoke.{}", static_cast<long long>(std::time(nullptr)));
  checks.info(fmt::format("application id {}, toast text \"Brivon {} is ready to download.\"",
                          update_check::TOAST_APP_ID, version));
  if (auto shown = update_check::show_update_toast(version); !shown) {
    checks.fail("show the update toast", shown.error());
    return;
  }
  checks.pass("show the update toast", "IToastNotifier::Show accepted it");

  RuntimeScope runtime;
  if (const HRESULT hr = runtime.initialise(); FAILED(hr)) {
    checks.fail("notification history", "RoInitialize: " + hresult_text(static_cast<std::uint32_t>(hr)));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + HISTORY_WAIT;
  for (;;) {
    const auto history = read_history(version);
    if (!history) {
      checks.fail("notification history", history.error());
      return;
    }
    if (history->holds) {
      checks.pass("notification history", fmt::format("holds this toast ({} toast(s) of {} in it)", history->size,
                                                      update_check::TOAST_APP_ID));
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      checks.fail("notification history",
                  fmt::format("this toast is not in it after {} s ({} toast(s) of {} in it); are notifications of "
                              "Brivon switched off in the system's settings?",
                              HISTORY_WAIT.count(), history->size, update_check::TOAST_APP_ID));
      return;
    }
    std::this_thread::sleep_for(HISTORY_POLL);
  }
}

}  // namespace brivon::smoke
