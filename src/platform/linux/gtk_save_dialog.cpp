// The save dialog: GtkFileChooserNative (a portal where the desktop offers
// one), answered through its "response" signal so the main loop keeps running.
#include <gtk/gtk.h>

#include <filesystem>

#include "platform/linux/services.hpp"

namespace vellumin {
namespace {

// Owns the chooser's reference and the caller's callback from save() until the dialog answers.
struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(std::optional<std::string>)> done;
};

// Any answer other than accept, or an accept with no file name, reports std::nullopt. The callback
// is moved out first so that it runs only after the chooser and this record are freed.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = std::string(name);
      g_free(name);
    }
  }
  auto done = std::move(pending->done);
  g_object_unref(pending->chooser);
  delete pending;
  if (done) done(std::move(path));
}

class GtkSaveDialog : public FileSaveDialog {
 public:
  explicit GtkSaveDialog(std::function<GtkWindow*(std::string_view)> parent) : parent_(std::move(parent)) {}

  void save(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) override {
    // Without a label or a lookup, or when the lookup finds no window, the dialog has no parent
    // and is not modal.
    GtkWindow* parent = options.parent_label && parent_ ? parent_(*options.parent_label) : nullptr;
    std::string title = options.title.value_or("Save File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);

    // For "shots/a.png" the folder becomes the current directory plus "shots" and the name
    // "a.png"; a bare "a.png" sets only the name.
    if (options.default_path && !options.default_path->empty()) {
      std::filesystem::path wanted(*options.default_path);
      if (wanted.has_parent_path()) {
        std::filesystem::path folder = wanted.parent_path();
        if (folder.is_relative()) folder = std::filesystem::current_path() / folder;
        gtk_file_chooser_set_current_folder(files, folder.c_str());
      }
      std::string name = wanted.filename().string();
      if (!name.empty()) gtk_file_chooser_set_current_name(files, name.c_str());
    }
    for (auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (auto& extension : filter.extensions) {
        // "*" matches every file; any other extension such as "png" becomes "*.png".
        std::string pattern = extension == "*" ? "*" : "*." + extension;
        gtk_file_filter_add_pattern(f, pattern.c_str());
      }
      gtk_file_chooser_add_filter(files, f);  // takes the floating reference
    }

    // Freed by on_response once the dialog answers.
    auto* pending = new Pending{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  std::function<GtkWindow*(std::string_view)> parent_;
};

}  // namespace

std::unique_ptr<FileSaveDialog> make_gtk_save_dialog(std::function<GtkWindow*(std::string_view)> parent) {
  return std::make_unique<GtkSaveDialog>(std::move(parent));
}

}  // namespace vellumin
