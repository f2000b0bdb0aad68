#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/services.hpp"
#include "services_support.hpp"

#include <gdk/gdkx.h>  // after our headers: Xlib defines Status

namespace vellumin {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool done = false;
  std::optional<std::string> path;
  std::string transient_for;  // the dialog's WM_TRANSIENT_FOR, as xprop prints it
};

// Opens the dialog, lets xdotool drive it while the main loop runs, and
// answers what the dialog handed back.
Answer drive(SaveDialogOptions options, const std::string& keys, GtkWindow* parent = nullptr) {
  testing::init_gtk();
  auto dialogs = make_gtk_save_dialog([parent](std::string_view label) { return label == "main" ? parent : nullptr; });
  Answer answer;
  dialogs->save(std::move(options), [&](std::optional<std::string> path) {
    answer.done = true;
    answer.path = std::move(path);
  });
  std::string id = testing::run_while_pumping("xdotool search --sync --name '^Save Probe$' | head -1");
  id.erase(id.find_last_not_of("\n") + 1);
  answer.transient_for = testing::run_while_pumping("xprop -id " + id + " WM_TRANSIENT_FOR");
  // Keys in a call of their own: chained after a search, xdotool would send
  // them as synthetic events, which GTK ignores.
  testing::run_while_pumping("xdotool windowactivate --sync " + id + "; sleep 0.3; xdotool " + keys);
  testing::pump_until([&] { return answer.done; }, 10s);
  return answer;
}

SaveDialogOptions probe(std::optional<std::string> default_path) {
  SaveDialogOptions options;
  options.parent_label = "main";
  options.title = "Save Probe";
  options.default_path = std::move(default_path);
  options.filters = {{"PNG Image", {"png"}}};
  return options;
}

TEST(SaveDialog, AnswersTheTypedPath) {
  char pattern[] = "/tmp/vellumin-dialog-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string typed = std::string(pattern) + "/typed shot.png";
  auto answer = drive(probe("Vellumin_20260101.png"), "key ctrl+a type --delay 5 '" + typed + "'; xdotool key Return");
  ASSERT_TRUE(answer.done);
  EXPECT_EQ(answer.path, typed);
  std::filesystem::remove_all(pattern);
}

TEST(SaveDialog, ADefaultPathNamesTheFolderAndTheFile) {
  char pattern[] = "/tmp/vellumin-dialog-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // Accepting the proposal as it stands gives the folder and the name it was given.
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  auto answer = drive(probe(std::string(pattern) + "/proposed.png"), "key Return", GTK_WINDOW(parent));
  ASSERT_TRUE(answer.done);
  char parent_id[32];
  snprintf(parent_id, sizeof parent_id, "0x%lx", gdk_x11_window_get_xid(gtk_widget_get_window(parent)));
  EXPECT_NE(answer.transient_for.find(parent_id), std::string::npos) << answer.transient_for;
  EXPECT_EQ(answer.path, std::string(pattern) + "/proposed.png");
  gtk_widget_destroy(parent);
  std::filesystem::remove_all(pattern);
}

TEST(SaveDialog, EscapeAnswersNone) {
  auto answer = drive(probe("Vellumin.png"), "key Escape");
  ASSERT_TRUE(answer.done);
  EXPECT_EQ(answer.path, std::nullopt);
}

}  // namespace
}  // namespace vellumin
