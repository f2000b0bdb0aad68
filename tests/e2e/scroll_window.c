// A tall picture in a scrolled window, every pixel of it known to the tests
// (content_pixel in desktop.py), that prints its scroll position whenever it
// changes: "scrolled <rows>", and where the visible part of it starts on the
// screen: "content <x> <y>".
#include <gtk/gtk.h>
#include <stdio.h>

enum { kWidth = 600, kHeight = 4000 };

static cairo_surface_t* content;

static void fill_content(void) {
  content = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  unsigned char* data = cairo_image_surface_get_data(content);
  int stride = cairo_image_surface_get_stride(content);
  for (int y = 0; y < kHeight; ++y) {
    uint32_t* row = (uint32_t*)(data + (size_t)y * stride);
    for (int x = 0; x < kWidth; ++x) {
      // Blue tells rows apart that red and green repeat 256 rows on.
      uint32_t r = y & 0xFF, g = ((y >> 8) * 20 + (x / 40 % 2) * 100) & 0xFF, b = ((uint32_t)y * 2654435761u) >> 24;
      row[x] = (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(content);
}

static GtkWidget* viewport;

// Where the visible part of the content starts on the screen, said again
// when it moves (the window manager places and frames the window after it is
// first drawn).
static void tell_where(void) {
  static int told_x = -1, told_y = -1;
  int x, y;
  if (!gtk_widget_get_realized(viewport)) return;
  gdk_window_get_origin(gtk_viewport_get_view_window(GTK_VIEWPORT(viewport)), &x, &y);
  if (x == told_x && y == told_y) return;
  told_x = x, told_y = y;
  printf("content %d %d\n", x, y);
  fflush(stdout);
}

static gboolean paint(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget, (void)data;
  tell_where();
  cairo_set_source_surface(cr, content, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  return TRUE;
}

static gboolean moved(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget, (void)event, (void)data;
  tell_where();
  return FALSE;
}

static void scrolled(GtkAdjustment* adjustment, gpointer data) {
  (void)data;
  printf("scrolled %d\n", (int)gtk_adjustment_get_value(adjustment));
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Each wheel click lands at once, not in an animation of many steps.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, NULL);
  fill_content();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "scroll probe");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth + 40, 700);
  gtk_window_move(GTK_WINDOW(window), 300, 150);
  GtkWidget* scroller = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kWidth, kHeight);
  g_signal_connect(area, "draw", G_CALLBACK(paint), NULL);
  viewport = gtk_viewport_new(NULL, NULL);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(viewport), area);
  gtk_container_add(GTK_CONTAINER(scroller), viewport);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)), "value-changed",
                   G_CALLBACK(scrolled), NULL);
  g_signal_connect(window, "configure-event", G_CALLBACK(moved), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
