#include "platform/toast.hpp"

#include <windows.h>
#include <inspectable.h>
#include <knownfolders.h>
#include <roapi.h>
#include <shlobj.h>
#include <winstring.h>

#include <filesystem>
#include <utility>

#include "platform/win32/app_id_registration.hpp"
#include "platform/win32/com_ref.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/winrt.hpp"

// MinGW has no headers for Windows.Data.Xml.Dom and Windows.UI.Notifications, so the few
// interfaces used here are declared from their documented ABI: each derives from IInspectable
// and lists its methods in declaration order, up to the last one called.
namespace brivon::platform {
namespace {

// Windows.Data.Xml.Dom.IXmlDocument, only passed on.
constexpr IID IID_IXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID IID_IXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID IID_IToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID IID_IToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

struct IToastNotificationFactory : IInspectable {
  // content: Windows.Data.Xml.Dom.IXmlDocument; value: Windows.UI.Notifications.IToastNotification.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content, IInspectable** value) = 0;
};

struct IToastNotifier : IInspectable {
  // notification: Windows.UI.Notifications.IToastNotification.
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* notification) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** result) = 0;
};

using win32::ComRef;
using win32::HString;
using win32::RuntimeScope;

std::unexpected<ToastFailure> failure(HRESULT hr) {
  return std::unexpected(ToastFailure{static_cast<std::uint32_t>(hr), {}});
}

// The application id's registration, made once for the current user with the icon written into
// the program's local data folder (beside its logs).
std::expected<void, ToastFailure> register_for_toasts(const ToastContent& content) {
  PWSTR raw = nullptr;
  if (const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw); FAILED(hr)) {
    CoTaskMemFree(raw);
    return std::unexpected(ToastFailure{static_cast<std::uint32_t>(hr), {}});
  }
  const std::filesystem::path local_data(raw);
  CoTaskMemFree(raw);
  return win32::register_app_id(win32::AppIdRegistration{
      .app_id = content.app_id,
      .display_name = content.app_name,
      .icon_png = content.icon_png,
      .icon_file = local_data / win32::to_wide(content.app_id) / L"icon.png",
  });
}

class WindowsToast final : public Toast {
 public:
  std::expected<void, ToastFailure> show(const ToastContent& content) override {
    if (auto registered = register_for_toasts(content); !registered) {
      return std::unexpected(std::move(registered.error()));
    }
    RuntimeScope runtime;
    if (const HRESULT hr = runtime.initialise(); FAILED(hr)) return failure(hr);

    HString document_class;
    if (const HRESULT hr = document_class.assign("Windows.Data.Xml.Dom.XmlDocument"); FAILED(hr)) return failure(hr);
    ComRef<IInspectable> document;
    if (const HRESULT hr = RoActivateInstance(document_class.get(), document.put()); FAILED(hr)) return failure(hr);
    ComRef<IXmlDocumentIO> document_io;
    if (const HRESULT hr = document->QueryInterface(IID_IXmlDocumentIO, document_io.put_void()); FAILED(hr)) {
      return failure(hr);
    }
    HString xml;
    if (const HRESULT hr = xml.assign(content.document); FAILED(hr)) return failure(hr);
    if (const HRESULT hr = document_io->LoadXml(xml.get()); FAILED(hr)) return failure(hr);
    ComRef<IInspectable> xml_document;
    if (const HRESULT hr = document->QueryInterface(IID_IXmlDocument, xml_document.put_void()); FAILED(hr)) {
      return failure(hr);
    }

    HString notification_class;
    if (const HRESULT hr = notification_class.assign("Windows.UI.Notifications.ToastNotification"); FAILED(hr)) {
      return failure(hr);
    }
    ComRef<IToastNotificationFactory> factory;
    if (const HRESULT hr =
            RoGetActivationFactory(notification_class.get(), IID_IToastNotificationFactory, factory.put_void());
        FAILED(hr)) {
      return failure(hr);
    }
    ComRef<IInspectable> notification;
    if (const HRESULT hr = factory->CreateToastNotification(xml_document.get(), notification.put()); FAILED(hr)) {
      return failure(hr);
    }

    HString manager_class;
    if (const HRESULT hr = manager_class.assign("Windows.UI.Notifications.ToastNotificationManager"); FAILED(hr)) {
      return failure(hr);
    }
    ComRef<IToastNotificationManagerStatics> manager;
    if (const HRESULT hr =
            RoGetActivationFactory(manager_class.get(), IID_IToastNotificationManagerStatics, manager.put_void());
        FAILED(hr)) {
      return failure(hr);
    }
    HString app_id;
    if (const HRESULT hr = app_id.assign(content.app_id); FAILED(hr)) return failure(hr);
    ComRef<IToastNotifier> notifier;
    if (const HRESULT hr = manager->CreateToastNotifierWithId(app_id.get(), notifier.put()); FAILED(hr)) {
      return failure(hr);
    }
    if (const HRESULT hr = notifier->Show(notification.get()); FAILED(hr)) return failure(hr);
    return {};
  }
};

}  // namespace

std::shared_ptr<Toast> system_toast() {
  static const auto instance = std::make_shared<WindowsToast>();
  return instance;
}

}  // namespace brivon::platform
