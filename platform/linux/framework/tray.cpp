// The tray icon through GtkStatusIcon (an XEmbed icon in the desktop's system tray). GTK marks
// it deprecated but it is the one tray API of GTK 3 that reports the icon's geometry, which the
// flyout placement needs. Presses, releases and double clicks go to the icon handler with the
// icon's rectangle in physical screen pixels; the menu opens on a right click (and on a left
// release when asked).
#include <fmt/format.h>

#include "platform/linux/framework/gtk_app.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace brivon::platform::framework::gtk {
namespace {

constexpr const char* ITEM_ID = "brivon-menu-item-id";

std::optional<TrayIconEvent::Button> button_of(guint button) {
  switch (button) {
    case 1:
      return TrayIconEvent::Button::Left;
    case 2:
      return TrayIconEvent::Button::Middle;
    case 3:
      return TrayIconEvent::Button::Right;
    default:
      return std::nullopt;
  }
}

}  // namespace

TrayIcon::TrayIcon(LinuxApp& app, TrayIconSettings settings) : app_(app), settings_(std::move(settings)) {}

TrayIcon::~TrayIcon() {
  if (icon_) {
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) gtk_widget_destroy(menu_);
}

FwResult<std::unique_ptr<TrayIcon>> TrayIcon::create(LinuxApp& app, TrayIconSettings settings) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon(app, std::move(settings)));
  if (tray->settings_.icon) {
    auto pixbuf = pixbuf_from_image(*tray->settings_.icon);
    if (!pixbuf) return std::unexpected(fmt::format("could not make the tray icon: {}", pixbuf.error()));
    tray->icon_ = gtk_status_icon_new_from_pixbuf(*pixbuf);
    g_object_unref(*pixbuf);
  } else {
    tray->icon_ = gtk_status_icon_new_from_icon_name("application-x-executable");
  }
  // The icon is docked as soon as it is made. Its window class is the program's name, which
  // build_application sets to the identifier; naming the icon again here would make GTK unrealize
  // the docked icon and dock a new one, and the tray's map of the old window then trips a GDK
  // assertion ("gdk_window_thaw_toplevel_updates") under trays that map their icons themselves.
  gtk_status_icon_set_title(tray->icon_, app.context().config.product_name.c_str());
  gtk_status_icon_set_tooltip_text(tray->icon_, tray->settings_.tooltip.c_str());

  if (tray->settings_.menu) {
    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    for (const auto& item : tray->settings_.menu->items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
      g_object_set_data_full(G_OBJECT(entry), ITEM_ID, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(on_item), tray.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), entry);
    }
    gtk_widget_show_all(tray->menu_);
  }

  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(on_press), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(on_release), tray.get());
  g_signal_connect(tray->icon_, "popup-menu", G_CALLBACK(on_popup), tray.get());
  gtk_status_icon_set_visible(tray->icon_, TRUE);
  return tray;
}

void TrayIcon::report(TrayIconEvent::Kind kind, guint button, TrayIconEvent::ButtonState state,
                      const GdkEventButton* event) {
  auto which = button_of(button);
  if (!which || !settings_.on_tray_icon_event) return;
  TrayIconEvent tray_event;
  tray_event.kind = kind;
  tray_event.button = *which;
  tray_event.button_state = state;

  GdkRectangle area{};
  int scale = event->window ? gdk_window_get_scale_factor(event->window) : 1;
  if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) {
    // Not reported by the tray: the icon's own window is the rectangle.
    area.x = static_cast<int>(event->x_root - event->x);
    area.y = static_cast<int>(event->y_root - event->y);
    area.width = event->window ? gdk_window_get_width(event->window) : 0;
    area.height = event->window ? gdk_window_get_height(event->window) : 0;
  }
  tray_event.rect = TrayIconEvent::PhysicalRect{area.x * scale, area.y * scale,
                                                static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
                                                static_cast<std::uint32_t>(std::max(area.height, 0) * scale)};
  try {
    settings_.on_tray_icon_event(app_, tray_event);
  } catch (...) {
    std::fprintf(stderr, "window framework: the tray icon handler failed\n");
  }
}

void TrayIcon::popup(const GdkEvent* trigger) {
  if (!menu_) return;
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
}

gboolean TrayIcon::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    tray->report(TrayIconEvent::Kind::Click, event->button, TrayIconEvent::ButtonState::Down, event);
  } else if (event->type == GDK_2BUTTON_PRESS) {
    tray->report(TrayIconEvent::Kind::DoubleClick, event->button, TrayIconEvent::ButtonState::Down, event);
  }
  // Left unhandled so that GTK goes on to its own right-click "popup-menu".
  return FALSE;
}

gboolean TrayIcon::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->report(TrayIconEvent::Kind::Click, event->button, TrayIconEvent::ButtonState::Up, event);
  if (event->button == 1 && tray->settings_.menu_on_left_click) tray->popup(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

void TrayIcon::on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  GdkEvent* current = gtk_get_current_event();
  static_cast<TrayIcon*>(self)->popup(current);
  if (current) gdk_event_free(current);
}

void TrayIcon::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID));
  if (!id || !tray->settings_.on_menu_event) return;
  try {
    tray->settings_.on_menu_event(tray->app_, MenuEvent{id});
  } catch (...) {
    std::fprintf(stderr, "window framework: the menu handler failed\n");
  }
}

}  // namespace brivon::platform::framework::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
