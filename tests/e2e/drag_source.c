// Another program's window to drag from, as a file manager or a browser
// offers a file or a link: a green square at the x, y given that drags the
// URI given as text/uri-list. It says on standard output when a drag begins
// and how it ended: "begin", then "dropped" or "refused".
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static const char* uri;
static int refused;

static gboolean paint(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget, (void)data;
  cairo_set_source_rgb(cr, 0, 0.6, 0);
  cairo_paint(cr);
  return TRUE;
}

static void give(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                 gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gchar* uris[] = {(gchar*)uri, NULL};
  gtk_selection_data_set_uris(data, uris);
}

static void begun(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  (void)widget, (void)context, (void)data;
  printf("begin\n");
  fflush(stdout);
}

static gboolean failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer data) {
  (void)widget, (void)context, (void)data;
  refused = 1;
  printf("refused %d\n", (int)result);
  fflush(stdout);
  return TRUE;  // no animation of the icon going back
}

static void ended(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  (void)widget, (void)data;
  // A drop the target refused was told first.
  if (!refused && gdk_drag_drop_succeeded(context)) printf("dropped\n");
  refused = 0;
  printf("end\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) {
    fprintf(stderr, "usage: drag_source URI X Y\n");
    return 2;
  }
  uri = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  gtk_widget_set_app_paintable(window, TRUE);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE);
  g_signal_connect(window, "draw", G_CALLBACK(paint), NULL);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(give), NULL);
  g_signal_connect(window, "drag-begin", G_CALLBACK(begun), NULL);
  g_signal_connect(window, "drag-failed", G_CALLBACK(failed), NULL);
  g_signal_connect(window, "drag-end", G_CALLBACK(ended), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show(window);
  gtk_main();
  return 0;
}
