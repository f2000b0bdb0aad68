// The plainest WebKitGTK program of the main panel's kind, as a measure for
// the program's start-up: one centred 460 x 420 window, one web view, a page
// of the panel's background with a red button, nothing else.
//
//   tests/with_desktop.sh python3 bench/startup.py build/vellumin --peer build/vellumin_plain_webview
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style='margin:0;background:#f5f5f7;height:100vh;display:flex;"
    "align-items:center;justify-content:center'>"
    "<button style='width:120px;height:120px;border:0;border-radius:60px;background:#ff3b30'></button>"
    "</body></html>";

static void on_destroy(GtkWidget* window, gpointer data) {
  (void)window;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Plain web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 420);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
