#include "platform/toast.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace brivon::platform {
namespace {

class DesktopNotification final : public Toast {
 public:
  std::expected<void, ToastFailure> show(const ToastContent& content) override {
    // libnotify's process-wide state is not thread-safe.
    const std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init(content.app_id.c_str())) {
      return std::unexpected(ToastFailure{std::nullopt, "desktop notifications could not be initialised"});
    }
    // Servers that understand body markup would read tags in the text; escape it.
    gchar* body = g_markup_escape_text(content.text.c_str(), static_cast<gssize>(content.text.size()));
    NotifyNotification* notification = notify_notification_new(content.title.c_str(), body, nullptr);
    g_free(body);
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
      std::string message = error != nullptr && error->message != nullptr ? error->message : "notification refused";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(ToastFailure{std::nullopt, std::move(message)});
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Toast> system_toast() {
  static const auto instance = std::make_shared<DesktopNotification>();
  return instance;
}

}  // namespace brivon::platform
