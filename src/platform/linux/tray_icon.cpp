// The tray icon as a StatusNotifierItem (libayatana-appindicator3, which falls
// back to an XEmbed icon where no notifier host runs). The indicator takes
// icons by name from a theme folder, so the image goes to a PNG file in the
// program's private runtime folder.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "codec/image_codec.hpp"
#include "platform/linux/private_dirs.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/x11_keys.hpp"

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

class AppIndicatorTray : public TrayIcon {
 public:
  ~AppIndicatorTray() override {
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
    return {};
  }

 private:
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon() { return std::make_unique<AppIndicatorTray>(); }

}  // namespace vellumin
