// A window that shows whether it has the keyboard focus, as many programs do:
// green while it is the active window, red once it is not, with a yellow
// tooltip below it that closes when the focus goes. Like the toolkit's own
// widgets, it changes what it shows at its next frame.
#include <gtk/gtk.h>

static GtkWidget* tip;

static gboolean paint(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)data;
  if (gtk_window_is_active(GTK_WINDOW(widget))) cairo_set_source_rgb(cr, 0, 128 / 255.0, 0);
  else cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

static gboolean paint_tip(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget, (void)data;
  cairo_set_source_rgb(cr, 1, 1, 0);
  cairo_paint(cr);
  return TRUE;
}

static gboolean show_focus(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  (void)clock, (void)data;
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_is_active(window)) {
    int x, y;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    gtk_window_move(GTK_WINDOW(tip), x + 20, y + 210);
    gtk_widget_show(tip);
  } else {
    gtk_widget_hide(tip);
  }
  return G_SOURCE_REMOVE;
}

static void active_changed(GObject* window, GParamSpec* spec, gpointer data) {
  (void)spec, (void)data;
  gtk_widget_queue_draw(GTK_WIDGET(window));
  gtk_widget_add_tick_callback(GTK_WIDGET(window), show_focus, NULL, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "focus probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_window_move(GTK_WINDOW(window), 1200, 600);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(paint), NULL);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(active_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  tip = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(tip), 160, 40);
  gtk_widget_set_app_paintable(tip, TRUE);
  g_signal_connect(tip, "draw", G_CALLBACK(paint_tip), NULL);
  gtk_widget_show(window);
  gtk_main();
  return 0;
}
