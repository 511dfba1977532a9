#pragma once
// Desktop notifications. On Windows a toast from its XML document, shown through the Windows
// Runtime's ToastNotificationManager under an application id, which is registered for the
// current user first when the shell does not know it (an unpackaged program without a Start
// menu shortcut gets no toast otherwise); on Linux the same title and text as a freedesktop
// desktop notification (libnotify). Each show() initialises what it needs and releases it before
// it returns.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivon::platform {

struct ToastContent {
  std::string app_id;
  std::string document;  // the toast XML that Windows shows
  std::string title;     // the same title and text as plain text, for systems without toast XML
  std::string text;
  // What Windows shows for the application id, registered with it before the first toast when
  // the id is not known yet: the name and the icon (PNG, empty for none).
  std::string app_name;
  std::vector<std::uint8_t> icon_png;
};

struct ToastFailure {
  // The failing Windows call's HRESULT; empty where the system reports no such code.
  std::optional<std::uint32_t> hresult;
  // The system's own text when there is no HRESULT.
  std::string message;
};

class Toast {
 public:
  virtual ~Toast() = default;
  // Success means the system accepted the notification; whether it was displayed is not known.
  [[nodiscard]] virtual std::expected<void, ToastFailure> show(const ToastContent& content) = 0;
};

// The system's notifications, safe to use from any thread.
[[nodiscard]] std::shared_ptr<Toast> system_toast();

}  // namespace brivon::platform
