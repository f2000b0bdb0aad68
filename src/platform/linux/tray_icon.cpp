// The tray icon as a StatusNotifierItem (libayatana-appindicator3), and as an
// XEmbed icon wherever no notifier host shows that item. The library falls
// back only when no watcher runs: a watcher with no host takes the item and
// shows it nowhere. So the fallback is ours, decided by whether the watcher
// says a host is registered. The indicator takes icons by name from a theme
// folder, so the image goes to a PNG file in the program's private runtime
// folder.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec/image_codec.hpp"
#include "platform/linux/private_dirs.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/x11_keys.hpp"
// After Xlib, which x11_keys.hpp brings without its clashing macros.
#include <gdk/gdkx.h>

// GtkStatusIcon, deprecated, is GTK 3's only XEmbed tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vellumin {
namespace {

GdkModifierType gdk_modifiers(uint8_t modifiers) {
  int mask = 0;
  if (modifiers & kShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & kControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & kAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & kSuper) mask |= GDK_SUPER_MASK;
  return GdkModifierType(mask);
}

struct Click {
  std::shared_ptr<std::function<void(const std::string&)>> handler;
  std::string id;
};

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long an XEmbed tray that runs has to dock the icon before it counts as
// not showing it: one docks it a moment after it is mapped, longer on a busy machine.
constexpr guint kDockWaitMs = 10000;

// Whether an XEmbed tray runs on the screen: it owns the screen's tray selection.
bool xembed_tray_runs() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

// The library's own fallback icon is never made: it would stand beside ours.
void disable_library_fallback() {
  auto* type = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  type->fallback = +[](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
  type->unfallback = +[](AppIndicator*, GtkStatusIcon*) {};
  g_type_class_unref(type);
}

class AppIndicatorTray : public TrayIcon {
 public:
  ~AppIndicatorTray() override {
    if (settle_) g_source_remove(settle_);
    if (watch_) g_bus_unwatch_name(watch_);
    forget_watcher();
    if (cancel_) {
      g_cancellable_cancel(cancel_);
      g_object_unref(cancel_);
    }
    if (status_icon_) {
      g_signal_handlers_disconnect_by_data(status_icon_, this);
      g_object_unref(status_icon_);
    }
    if (indicator_) g_object_unref(indicator_);
  }

  Result<TrayMenuItem> menu_item(std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator) override {
    TrayMenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.enabled = enabled;
    item.accelerator = std::move(accelerator);
    return item;
  }

  Result<TrayMenuItem> separator() override {
    TrayMenuItem item;
    item.separator = true;
    return item;
  }

  Result<std::vector<TrayMenuItem>> menu(std::vector<TrayMenuItem> items) override { return items; }

  Status build(TrayIconOptions options) override {
    auto dir = private_runtime_dir();
    if (!dir) return fail(dir.error());
    std::filesystem::path icons = *dir / "icons";
    std::error_code error;
    std::filesystem::create_directories(icons, error);
    if (error) return fail("cannot create the icon folder: " + os_error_text(error.value()));
    std::string icon_name = options.id.empty() ? "tray-icon" : options.id;
    if (options.icon.width && options.icon.height) {
      auto png = ImageCodec::encode_png(options.icon.width, options.icon.height, options.icon.rgba);
      if (!png) return fail(png.error());
      std::filesystem::path file = icons / (icon_name + ".png");
      GError* gerror = nullptr;
      if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png->data()),
                               gssize(png->size()), &gerror)) {
        std::string message = gerror ? gerror->message : "cannot write the icon";
        g_clear_error(&gerror);
        return fail(message);
      }
    }

    disable_library_fallback();
    AppIndicator* indicator =
        app_indicator_new_with_path(options.id.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icons.c_str());
    if (!indicator) return fail("cannot create the tray icon");
    app_indicator_set_title(indicator, options.tooltip.c_str());

    auto handler = std::make_shared<std::function<void(const std::string&)>>(std::move(options.on_menu_event));
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    g_object_unref(accels);
    for (auto& item : options.menu) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.accelerator) {
        // Shown only: the keys themselves are global shortcuts.
        if (auto parsed = parse_accelerator(*item.accelerator)) {
          guint key = guint(x11::keysym_of(parsed->key));
          GdkModifierType mods = gdk_modifiers(parsed->modifiers);
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
          if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
          // The notifier host reads the menu over D-Bus, where only an accel
          // path carries the accelerator.
          std::string path = "<Vellumin-Tray>/" + options.id + "/" + item.id;
          gtk_accel_map_add_entry(path.c_str(), key, mods);
          gtk_menu_item_set_accel_path(GTK_MENU_ITEM(widget), path.c_str());
        }
      }
      g_signal_connect_data(
          widget, "activate",
          G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* click = static_cast<Click*>(data);
            if (*click->handler) (*click->handler)(click->id);
          }),
          new Click{handler, item.id},
          [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

    if (indicator_) g_object_unref(indicator_);
    indicator_ = indicator;
    on_shown_ = std::move(options.on_shown);
    make_status_icon(icons / (icon_name + ".png"), options, menu);
    if (!watch_)
      watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                watcher_vanished, this, nullptr);
    if (!settle_)
      settle_ = g_timeout_add(kDockWaitMs, +[](gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        self->settle_ = 0;
        self->waited_ = true;
        self->update();
        return G_SOURCE_REMOVE;
      }, this);
    return {};
  }

 private:
  // The XEmbed icon: hidden until the watcher's answer says whether it is needed.
  void make_status_icon(const std::filesystem::path& png, const TrayIconOptions& options, GtkWidget* menu) {
    if (status_icon_) {
      g_signal_handlers_disconnect_by_data(status_icon_, this);
      g_object_unref(status_icon_);
    }
    // By name from the icon folder, so the tray's size is drawn from it.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), png.parent_path().c_str());
    status_icon_ = gtk_status_icon_new_from_icon_name(png.stem().c_str());
    gtk_status_icon_set_visible(status_icon_, FALSE);
    // The name is the icon window's class, as the library's own icon had it.
    gtk_status_icon_set_name(status_icon_, options.id.c_str());
    gtk_status_icon_set_title(status_icon_, options.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(status_icon_, options.tooltip.c_str());
    menu_ = menu;
    // Either button opens the menu, as on the notifier hosts.
    g_signal_connect(status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                       static_cast<AppIndicatorTray*>(data)->popup();
                     }),
                     this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                       static_cast<AppIndicatorTray*>(data)->popup();
                     }),
                     this);
    g_signal_connect(status_icon_, "notify::embedded",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { static_cast<AppIndicatorTray*>(data)->update(); }),
                     this);
  }

  void popup() { gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr); }

  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    self->forget_watcher();
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    // A host coming or going is announced by either signal, by some watchers
    // only as a changed property: each is answered by asking again.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, owner, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member, GVariant*,
            gpointer data) {
          std::string_view signal = member;
          if (std::string_view(interface) == "org.freedesktop.DBus.Properties" ||
              signal == "StatusNotifierHostRegistered" || signal == "StatusNotifierHostUnregistered")
            static_cast<AppIndicatorTray*>(data)->ask_for_host();
        },
        self, nullptr);
    self->ask_for_host();
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    self->forget_watcher();
    self->host_ = false;
    self->known_ = true;
    self->update();
  }

  void forget_watcher() {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
  }

  void ask_for_host() {
    if (!bus_) return;
    if (!cancel_) cancel_ = g_cancellable_new();
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;  // the tray is gone
          }
          auto* self = static_cast<AppIndicatorTray*>(data);
          bool host = false;
          if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          // A watcher that cannot say is taken to have no host.
          g_clear_error(&error);
          self->host_ = host;
          self->known_ = true;
          self->update();
        },
        this);
  }

  // The XEmbed icon stands wherever no notifier host shows the item. It is
  // shown by a tray once a host is registered or the icon is docked; by none
  // when no XEmbed tray runs either, or one never docked it.
  void update() {
    if (!status_icon_ || !known_) return;
    const bool host = host_ && bus_;
    gtk_status_icon_set_visible(status_icon_, !host);
    const bool shown = host || gtk_status_icon_is_embedded(status_icon_);
    if (!shown && !waited_ && xembed_tray_runs()) return;  // still to be docked
    if (reported_ == shown) return;
    reported_ = shown;
    if (on_shown_) on_shown_(shown);
  }

  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;  // owned by the indicator
  std::function<void(bool)> on_shown_;
  guint watch_ = 0;
  guint settle_ = 0;  // the wait for the first docking
  GDBusConnection* bus_ = nullptr;  // while a watcher runs
  guint subscription_ = 0;
  GCancellable* cancel_ = nullptr;
  bool host_ = false;     // the watcher says a host is registered
  bool known_ = false;    // the watcher answered, or there is none
  bool waited_ = false;  // past the wait for the first docking
  std::optional<bool> reported_;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon() { return std::make_unique<AppIndicatorTray>(); }

}  // namespace vellumin

G_GNUC_END_IGNORE_DEPRECATIONS
