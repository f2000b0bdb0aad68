// The window operations the pages call, run as a page request runs (through
// the access check) on real windows; the rest of the page operations are
// tested on the in-memory platform.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/shape.h>
// Xlib's macros that clash with names of ours and of the test framework.
#undef Status
#undef None

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "context/application_context.hpp"
#include "mixed_platform.hpp"
#include "pages/router.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

// Runs window commands through `PageRouter`, the way a page request runs, on real GTK windows.
// Both of `MixedPlatform`'s window pointers lead to the same `GtkWindows`.
class PageWindowsTest : public ::testing::Test {
 protected:
  // GTK is initialised once for the whole suite.
  static void SetUpTestSuite() { testing::init_gtk(); }

  // A real application context is built from an empty asset table and must succeed. The App is
  // made last, after the platform's pointers are set.
  void SetUp() override {
    auto built = build_application_context(EmbeddedAssetTable{});
    ASSERT_TRUE(built.has_value());
    context = std::make_unique<ApplicationContext>(std::move(*built));
    platform.real_windows = &windows;
    platform.real_page_windows = &windows;
    app = std::make_unique<App>(platform, states, *context);
  }

  // Every window still open is destroyed, then the loop is pumped so GTK finishes before the next
  // test.
  void TearDown() override {
    for (const auto& label : windows.labels())
      if (GtkWindow* w = windows.gtk_window(label)) gtk_widget_destroy(GTK_WIDGET(w));
    testing::pump_for(std::chrono::milliseconds(50));
  }

  // One page request from the window `label`, answered now or later.
  Result<Json> call(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    // The answer lives in a `shared_ptr` so the reply callback stays valid even if it fires after
    // `call` has given up. The reply may come during `route` or later from the loop; `pump_until`
    // waits for it.
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    Request request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = label;
    // The request carries the window label and the app's own page URL, which is what the access
    // check sees.
    request.page_url = "vellumin://localhost/index.html";
    request.reply = [answer](Result<Json> value) { *answer = std::move(value); };
    pages.route(*app, request);
    if (!testing::pump_until([&] { return answer->has_value(); })) return fail("no answer");
    return **answer;
  }

  // A fatal assertion in this helper only returns from the helper. The test itself goes on after a
  // failed create.
  void add_window(const WindowDefinition& def) {
    ASSERT_TRUE(windows.create(def, gtk_label_new(def.title.c_str()), context->default_window_icon).has_value());
  }
  // Throws for an unknown label, so a mistyped name fails the test instead of creating nothing.
  const WindowDefinition& definition(const std::string& label) {
    for (const auto& d : context->windows)
      if (d.label == label) return d;
    throw std::runtime_error("no definition " + label);
  }

  std::unique_ptr<ApplicationContext> context;
  GtkWindows windows;
  MixedPlatform platform;
  StateRegistry states;
  std::unique_ptr<App> app;
  PageRouter pages{{}, nullptr};
};

// Returns the value on success. On failure it returns the JSON string "<error>", so the comparison
// fails and prints instead of throwing.
Json ok(const Result<Json>& r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json("<error>"));
}

// Returns "" on success, after recording the failure.
std::string error(const Result<Json>& r) {
  EXPECT_FALSE(r.has_value()) << r->dump();
  return r.has_value() ? "" : r.error();
}

TEST_F(PageWindowsTest, WindowsByLabel) {
  add_window(definition("main"));
  add_window(definition("overlay"));
  // Labels come back in creation order.
  EXPECT_EQ(ok(call("plugin:window|get_all_windows")), Json::parse(R"(["main","overlay"])"));
  EXPECT_EQ(ok(call("plugin:window|title", {{"label", "overlay"}})), Json("Vellumin Overlay"));
  EXPECT_EQ(ok(call("plugin:window|is_visible", {{"label", "main"}})), Json(true));
  EXPECT_EQ(ok(call("plugin:window|is_visible", {{"label", "overlay"}})), Json(false));

  // Expected flags for each window, as its definition sets them. For example, the overlay is
  // undecorated and always on top, while main is neither.
  struct Flag {
    const char* query;
    bool main, overlay;
  } flags[] = {
      {"is_decorated", true, false},   {"is_resizable", false, false}, {"is_maximizable", false, true},
      {"is_minimizable", true, true},  {"is_closable", true, true},    {"is_always_on_top", false, true},
      {"is_fullscreen", false, false}, {"is_maximized", false, false}, {"is_enabled", true, true},
  };
  for (const auto& f : flags) {
    EXPECT_EQ(ok(call(std::string("plugin:window|") + f.query, {{"label", "main"}})), Json(f.main)) << f.query;
    EXPECT_EQ(ok(call(std::string("plugin:window|") + f.query, {{"label", "overlay"}})), Json(f.overlay)) << f.query;
  }

  // Placed, sized and shown as the overlay commands do it, in physical pixels.
  ASSERT_TRUE(call("plugin:window|set_position", {{"label", "overlay"}, {"value", {{"x", 100}, {"y", 50}}}}));
  ASSERT_TRUE(call("plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 300}, {"height", 200}}}}));
  ASSERT_TRUE(call("plugin:window|show", {{"label", "overlay"}}));
  GtkWidget* overlay = GTK_WIDGET(windows.gtk_window("overlay"));
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(overlay); }));
  ASSERT_TRUE(testing::pump_until([&] {
    return ok(call("plugin:window|outer_position", {{"label", "overlay"}})) == Json::parse(R"({"x":100,"y":50})");
  }));
  EXPECT_TRUE(testing::pump_until([&] {
    return ok(call("plugin:window|inner_size", {{"label", "overlay"}})) == Json::parse(R"({"width":300,"height":200})");
  })) << ok(call("plugin:window|inner_size", {{"label", "overlay"}}));
  EXPECT_EQ(ok(call("plugin:window|outer_size", {{"label", "overlay"}})), Json::parse(R"({"width":300,"height":200})"));
  EXPECT_EQ(ok(call("plugin:window|scale_factor", {{"label", "overlay"}})), Json(1.0));
  // A zero width is refused.
  EXPECT_FALSE(call("plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 0}, {"height", 10}}}}));
  // Nothing larger than the screen, whoever asks: the page's surface took the web process down.
  {
    // The screen size comes from the X default screen. `set_size` is called directly on
    // `GtkWindows` and refuses any size larger than the screen in either dimension. That includes
    // one pixel too wide (w + 1 x h) and 4294967295, the largest `uint32_t`.
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const uint32_t w = DisplayWidth(display, DefaultScreen(display)), h = DisplayHeight(display, DefaultScreen(display));
    const std::string screen = " does not fit the screen of " + std::to_string(w) + " x " + std::to_string(h);
    EXPECT_EQ(windows.set_size("overlay", 32767, 32767).error(), "a window of 32767 x 32767" + screen);
    EXPECT_EQ(windows.set_size("overlay", w + 1, h).error(), "a window of " + std::to_string(w + 1) + " x " + std::to_string(h) + screen);
    EXPECT_EQ(windows.set_size("main", 4294967295u, 1).error(), "a window of 4294967295 x 1" + screen);
    // After a pause, the overlay still has 300x200, so none of the refused sizes was applied.
    testing::pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ok(call("plugin:window|inner_size", {{"label", "overlay"}})), Json::parse(R"({"width":300,"height":200})"));
  }

  ASSERT_TRUE(call("plugin:window|set_always_on_top", {{"label", "overlay"}, {"value", false}}));
  EXPECT_EQ(ok(call("plugin:window|is_always_on_top", {{"label", "overlay"}})), Json(false));

  // Click-through is an empty input shape.
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(overlay));
  auto input_rectangles = [&] {
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x, xid, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  };
  ASSERT_TRUE(call("plugin:window|set_ignore_cursor_events", {{"label", "overlay"}, {"value", true}}));
  // The pause lets the shape change reach the X server before it is read.
  testing::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(input_rectangles(), 0);
  ASSERT_TRUE(call("plugin:window|set_ignore_cursor_events", {{"label", "overlay"}, {"value", false}}));
  testing::pump_for(std::chrono::milliseconds(50));
  // Ending click-through gives back one rectangle covering the window.
  EXPECT_EQ(input_rectangles(), 1);

  ASSERT_TRUE(call("plugin:window|hide", {{"label", "overlay"}}));
  EXPECT_EQ(ok(call("plugin:window|is_visible", {{"label", "overlay"}})), Json(false));
  // Closing happens later, so the loop is pumped until the lookup fails. After that, `show`
  // reports the window as not found.
  ASSERT_TRUE(call("plugin:window|close", {{"label", "overlay"}}));
  ASSERT_TRUE(testing::pump_until([&] { return !windows.get_by_label("overlay"); }));
  EXPECT_EQ(ok(call("plugin:window|get_all_windows")), Json::parse(R"(["main"])"));
  EXPECT_EQ(error(call("plugin:window|show", {{"label", "overlay"}})), "window not found: overlay");
}

// The overlay is 400x300, cut by four strips into a frame 10 pixels wide.
TEST_F(PageWindowsTest, AShapeLeavesOnlyItsRectanglesForDrawingAndThePointer) {
  add_window(definition("overlay"));
  ASSERT_TRUE(windows.set_size("overlay", 400, 300));
  ASSERT_TRUE(windows.show("overlay"));
  GtkWidget* overlay = GTK_WIDGET(windows.gtk_window("overlay"));
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(overlay); }));
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(overlay));
  // Pumps first so pending shape changes arrive, then returns each rectangle of the given kind as
  // x, y, width, height.
  auto rectangles = [&](int kind) {
    testing::pump_for(std::chrono::milliseconds(50));
    int count = -1, ordering = 0;
    std::vector<std::array<int, 4>> out;
    XRectangle* rects = XShapeGetRectangles(x, xid, kind, &count, &ordering);
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return out;
  };
  using Rects = std::vector<std::array<int, 4>>;
  // Listed sorted by y and then x (top, left, right, bottom), not in the order passed to
  // `set_shape`.
  const Rects frame{{0, 0, 400, 10}, {0, 10, 10, 280}, {390, 10, 10, 280}, {0, 290, 400, 10}};

  // A hollow frame: the inside belongs to what lies below.
  ASSERT_TRUE(windows.set_shape("overlay", std::vector<PixelRect>{{0, 0, 400, 10}, {0, 290, 400, 10},
                                                                  {0, 10, 10, 280}, {390, 10, 10, 280}}));
  EXPECT_EQ(rectangles(ShapeBounding), frame);
  EXPECT_EQ(rectangles(ShapeInput), frame);
  // Click-through empties the input shape only, and gives the drawn one back when it ends.
  ASSERT_TRUE(windows.set_ignore_cursor_events("overlay", true));
  EXPECT_EQ(rectangles(ShapeBounding), frame);
  EXPECT_EQ(rectangles(ShapeInput), Rects{});
  ASSERT_TRUE(windows.set_ignore_cursor_events("overlay", false));
  EXPECT_EQ(rectangles(ShapeInput), frame);
  // Nothing of the window left, then the whole window again.
  ASSERT_TRUE(windows.set_shape("overlay", std::vector<PixelRect>{}));
  EXPECT_EQ(rectangles(ShapeBounding), Rects{});
  ASSERT_TRUE(windows.set_shape("overlay", std::nullopt));
  EXPECT_EQ(rectangles(ShapeBounding), (Rects{{0, 0, 400, 300}}));
  EXPECT_EQ(rectangles(ShapeInput), (Rects{{0, 0, 400, 300}}));
  // Settings was never created here, so shaping it fails.
  EXPECT_FALSE(windows.set_shape("settings", std::nullopt));
}

// The overlay covers 0,0 to 600x500 with a 40-pixel frame, so its hole spans 40 to 560 across and
// 40 to 460 down. Main sits at 100,100 under the hole. A press near main's origin must reach main;
// a press at 20,20 lands on the frame and must reach the overlay.
TEST_F(PageWindowsTest, APressInsideAHollowShapeReachesTheWindowBelow) {
  add_window(definition("main"));
  add_window(definition("overlay"));
  // Presses by their time: GTK hands a toplevel the same press more than once.
  struct Presses {
    std::set<guint32> main, overlay;
  } presses;
  // The unary `+` turns the capture-less lambda into a function pointer for `G_CALLBACK`.
  // Returning FALSE lets the event keep propagating.
  auto count = +[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
    static_cast<std::set<guint32>*>(data)->insert(e->time);
    return FALSE;
  };
  GtkWidget* main = GTK_WIDGET(windows.gtk_window("main"));
  GtkWidget* overlay = GTK_WIDGET(windows.gtk_window("overlay"));
  // Each window listens for button presses and records them into its own set.
  for (auto [widget, counter] : {std::pair{main, &presses.main}, std::pair{overlay, &presses.overlay}}) {
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(count), counter);
  }
  ASSERT_TRUE(windows.set_position("main", 100, 100));
  ASSERT_TRUE(windows.set_position("overlay", 0, 0));
  ASSERT_TRUE(windows.set_size("overlay", 600, 500));
  ASSERT_TRUE(windows.show("overlay"));
  ASSERT_TRUE(windows.set_shape("overlay", std::vector<PixelRect>{{0, 0, 600, 40}, {0, 460, 600, 40},
                                                                  {0, 40, 40, 420}, {560, 40, 40, 420}}));
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(overlay) && gtk_widget_get_mapped(main); }));
  int mx = 0, my = 0;
  // Waits for the window manager to place main. The range keeps main's origin plus 5 inside the
  // overlay's hole.
  ASSERT_TRUE(testing::pump_until([&] {
    gdk_window_get_origin(gtk_widget_get_window(main), &mx, &my);
    // Framed by the window manager where it was asked to be (before that it
    // is at 0,0), its inside under the hole.
    return mx >= 100 && my >= 100 && mx < 300 && my < 250;
  })) << mx << "," << my;
  // `xdotool` runs while the loop is pumped so GTK handles the press as it arrives. Up to 3 s is
  // allowed for the expected window, then 100 ms more catches any delivery to the other one.
  auto click = [&](int x, int y, std::set<guint32>& expected) {
    testing::run_while_pumping("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    testing::pump_until([&] { return !expected.empty(); }, std::chrono::seconds(3));
    testing::pump_for(std::chrono::milliseconds(100));
  };
  // Both windows settled where they will be clicked.
  testing::pump_for(std::chrono::milliseconds(300));
  click(mx + 5, my + 5, presses.main);
  EXPECT_EQ(presses.main.size(), 1u);
  EXPECT_EQ(presses.overlay.size(), 0u);
  click(20, 20, presses.overlay);
  EXPECT_EQ(presses.overlay.size(), 1u);
  EXPECT_EQ(presses.main.size(), 1u);
}

// The test is skipped when no window manager activates main within 5 s. Showing the overlay must
// leave main active; only `set_focus` moves the focus.
TEST_F(PageWindowsTest, ShowingALayerDoesNotTakeTheFocusButSetFocusDoes) {
  add_window(definition("main"));
  add_window(definition("overlay"));
  GtkWindow* main = windows.gtk_window("main");
  GtkWindow* overlay = windows.gtk_window("overlay");
  if (!testing::pump_until([&] { return gtk_window_is_active(main); }, std::chrono::seconds(5)))
    GTEST_SKIP() << "no window manager gives the focus here";
  ASSERT_TRUE(call("plugin:window|show", {{"label", "overlay"}}));
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)); }));
  testing::pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(gtk_window_is_active(main));
  EXPECT_FALSE(gtk_window_is_active(overlay));
  ASSERT_TRUE(call("plugin:window|set_focus", {{"label", "overlay"}}));
  EXPECT_TRUE(testing::pump_until([&] { return gtk_window_is_active(overlay); }, std::chrono::seconds(5)));
}

TEST_F(PageWindowsTest, MonitorsAndThePointer) {
  add_window(definition("main"));
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  // The first monitor must carry each of these keys. Its size must equal GDK's geometry for
  // monitor 0, at scale 1.0.
  auto monitors = ok(call("plugin:window|available_monitors"));
  ASSERT_TRUE(monitors.is_array());
  ASSERT_GE(monitors.size(), 1u);
  const Json& first = monitors[0];
  for (const char* key : {"name", "position", "size", "workArea", "scaleFactor"}) EXPECT_TRUE(first.contains(key)) << key;
  EXPECT_EQ(first["size"], (Json{{"width", screen.width}, {"height", screen.height}}));
  EXPECT_TRUE(first["workArea"].contains("position") && first["workArea"].contains("size"));
  EXPECT_EQ(first["scaleFactor"], Json(1.0));
  EXPECT_FALSE(ok(call("plugin:window|primary_monitor")).is_null());
  // Main's monitor and the monitor at 10,10 are both the first one, while a point left of the
  // screen has no monitor.
  EXPECT_EQ(ok(call("plugin:window|current_monitor", {{"label", "main"}})), first);
  EXPECT_EQ(ok(call("plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}})), first);
  EXPECT_TRUE(ok(call("plugin:window|monitor_from_point", {{"x", -10}, {"y", 10}})).is_null());

  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // The pointer is moved on the root window, and `XSync` makes sure the move is done before the
  // query. The position comes back as floats.
  XWarpPointer(x, 0L, DefaultRootWindow(x), 0, 0, 0, 0, 321, 123);
  XSync(x, False);
  EXPECT_EQ(ok(call("plugin:window|cursor_position")), Json::parse(R"({"x":321.0,"y":123.0})"));
}

}  // namespace
}  // namespace vellumin
