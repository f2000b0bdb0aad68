// The platform operations the pages call, run as a page request runs: through
// the access check, on real windows, real files and a real child process.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/shape.h>
// Xlib's macros that clash with names of ours and of the test framework.
#undef Status
#undef None
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "context/application_context.hpp"
#include "platform/linux/page_operations.hpp"
#include "platform/linux/posix_sidecar.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root that holds a fake encoder, a newly built application
// context, and a PageOperations wired to real GTK windows, the web bridge, an XDG settings store,
// a save dialog, autostart and the sidecar runner, with ten services enabled.
class PageOperationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::init_gtk(); }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "shell-ops-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the path of the created directory;
    // a null result fails the setup.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "bin");
    // The shipped encoder, as far as these tests need one.
    std::ofstream(root / "bin" / "ffmpeg") << "#!/bin/sh\nIFS='|'; echo \"$*\"; echo err >&2; exit 3\n";
    // Read, write and execute for the owner only; without the execute bit the sidecar runner could
    // not start the script.
    fs::permissions(root / "bin" / "ffmpeg", fs::perms::owner_all);
    auto built = build_application_context(EmbeddedAssetTable{});
    ASSERT_TRUE(built.has_value());
    context = std::make_unique<ApplicationContext>(std::move(*built));

    processes = make_posix_sidecar_in(root / "bin");
    // The parent lookup for save dialogs always returns null.
    dialogs = make_gtk_save_dialog([](std::string_view) -> GtkWindow* { return nullptr; });
    auto entry = root / "autostart" / "org.vellumin.app.desktop";
    // The desktop entry lies under the temporary root, so enabling autostart writes only there and
    // TearDown removes it.
    autostart = make_xdg_autostart([entry]() -> Result<AutostartTarget> {
      return AutostartTarget{entry, "Vellumin", "/opt/vellumin/vellumin"};
    });
    // ops is declared after every service it is given, so it is destroyed before them.
    ops = std::make_unique<PageOperations>(
        PageServices{windows, bridge, settings, *dialogs, *autostart, *processes, tasks});
    for (Service s : {Service::SingleInstance, Service::Autostart, Service::ProcessRunner, Service::LinkOpener,
                      Service::Dialog, Service::FileAccess, Service::SettingsStore, Service::Clipboard,
                      Service::Notifications, Service::GlobalShortcuts})
      ops->enable(s);
  }

  void TearDown() override {
    // Destroys every window still registered, then pumps briefly so GTK handles the destruction
    // before the folder is removed and the next test starts.
    for (const auto& label : windows.labels())
      if (GtkWindow* w = windows.gtk_window(label)) gtk_widget_destroy(GTK_WIDGET(w));
    testing::pump_for(std::chrono::milliseconds(50));
    fs::remove_all(root);
  }

  // One page request from the window `label`, answered now or later.
  Result<Json> call(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    // The reply may come during route_request or later from the main loop; the closure shares
    // ownership of the slot, so the slot stays alive however late the reply arrives.
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    Request request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = label;
    request.page_url = "vellumin://localhost/index.html";
    request.reply = [answer](Result<Json> value) { *answer = std::move(value); };
    // The request passes the capability check for the window label first; only then does the
    // lambda hand it, with the grant, to PageOperations.
    route_request(context->capability, request, label, nullptr,
                  [&](Request& r, const CapabilityGrant& grant) { return ops->run(*context, r, grant); });
    // Waits up to pump_until's default of 10 seconds; a request that never replies becomes the
    // error "no answer".
    if (!testing::pump_until([&] { return answer->has_value(); })) return fail("no answer");
    return **answer;
  }

  void add_window(const WindowDefinition& def) {
    // Each window's content is a plain label titled from the definition rather than a web view.
    ASSERT_TRUE(windows.create(def, gtk_label_new(def.title.c_str()), context->default_window_icon).has_value());
  }
  const WindowDefinition& definition(const std::string& label) {
    for (const auto& d : context->windows)
      if (d.label == label) return d;
    // An absent label throws, which the test framework reports as a failure of the test.
    throw std::runtime_error("no definition " + label);
  }

  fs::path root;
  std::unique_ptr<ApplicationContext> context;
  GtkWindows windows;
  WebViewHost host;
  WebBridge bridge{windows, host};
  // Store files live in root/config.
  XdgSettingsStore settings{[this]() -> Result<fs::path> { return root / "config"; }};
  std::unique_ptr<SidecarProcess> processes;
  std::unique_ptr<FileSaveDialog> dialogs;
  std::unique_ptr<AutostartRegistration> autostart;
  TaskRuntime tasks{1};
  std::unique_ptr<PageOperations> ops;
};

// Records a failure on an error and returns "<error>", so the comparison that follows fails too
// instead of throwing.
Json ok(const Result<Json>& r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json("<error>"));
}

// The streamed message is evaluated only when the expectation fails, that is when r holds a value,
// so r-> is reached only then.
std::string error(const Result<Json>& r) {
  EXPECT_FALSE(r.has_value()) << r->dump();
  return r.has_value() ? "" : r.error();
}

TEST_F(PageOperationsTest, StoreIsSharedWithTheNativeSideAndSavedWhole) {
  // Loading answers with the resource id, which here equals the path.
  EXPECT_EQ(ok(call("plugin:store|load", {{"path", "settings.json"}})), Json("settings.json"));
  const Json rid = {{"rid", "settings.json"}};
  // get answers a pair of value and presence: a missing key gives [null,false].
  EXPECT_EQ(ok(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "format"}})), Json::parse("[null,false]"));
  EXPECT_EQ(ok(call("plugin:store|set", {{"rid", "settings.json"}, {"key", "format"}, {"value", "png"}})), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:store|set", {{"rid", "settings.json"}, {"key", "hotkeys"}, {"value", {{"region", "F1"}}}})),
            Json(nullptr));
  EXPECT_EQ(ok(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "format"}})), Json::parse(R"(["png",true])"));
  EXPECT_EQ(ok(call("plugin:store|has", {{"rid", "settings.json"}, {"key", "hotkeys"}})), Json(true));
  // keys, values and entries all list format before hotkeys; length counts 2.
  EXPECT_EQ(ok(call("plugin:store|keys", rid)), Json::parse(R"(["format","hotkeys"])"));
  EXPECT_EQ(ok(call("plugin:store|values", rid)), Json::parse(R"(["png",{"region":"F1"}])"));
  EXPECT_EQ(ok(call("plugin:store|entries", rid)), Json::parse(R"([["format","png"],["hotkeys",{"region":"F1"}]])"));
  EXPECT_EQ(ok(call("plugin:store|length", rid)), Json(2));

  // The native side reads the same store before anything is saved.
  auto native = settings.load("settings.json");
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ((*native)->get("hotkeys"), Json::parse(R"({"region":"F1"})"));

  // save writes the whole store as one JSON object to root/config/settings.json.
  EXPECT_EQ(ok(call("plugin:store|save", rid)), Json(nullptr));
  std::ifstream file(root / "config" / "settings.json");
  EXPECT_EQ(Json::parse(file), Json::parse(R"({"format":"png","hotkeys":{"region":"F1"}})"));

  // delete answers whether the key was there: true the first time, false the second.
  EXPECT_EQ(ok(call("plugin:store|delete", {{"rid", "settings.json"}, {"key", "format"}})), Json(true));
  EXPECT_EQ(ok(call("plugin:store|delete", {{"rid", "settings.json"}, {"key", "format"}})), Json(false));
  // reload rereads the saved file, which brings back "format" deleted after the save; clear then
  // empties the store down to a length of 0.
  EXPECT_EQ(ok(call("plugin:store|reload", rid)), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "format"}})), Json::parse(R"(["png",true])"));
  EXPECT_EQ(ok(call("plugin:store|clear", rid)), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:store|length", rid)), Json(0));
}

// Store handles are held per page: the page that loaded a store may use it, while another page is
// refused until it obtains its own handle.
TEST_F(PageOperationsTest, EachPageUsesOnlyTheStoresItLoaded) {
  ASSERT_TRUE(call("plugin:store|load", {{"path", "settings.json"}}, "settings").has_value());
  EXPECT_EQ(error(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "overlay")),
            "store settings.json is not loaded by this page");
  // get_store finds a store another page opened and hands it to this one.
  EXPECT_EQ(ok(call("plugin:store|get_store", {{"path", "settings.json"}}, "overlay")), Json("settings.json"));
  EXPECT_EQ(ok(call("plugin:store|get_store", {{"path", "other.json"}}, "overlay")), Json(nullptr));
  EXPECT_TRUE(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "overlay").has_value());
  // Closing drops only the overlay's handle: a second close finds nothing, the overlay is refused
  // again, and the settings page keeps its access.
  EXPECT_EQ(ok(call("plugin:resources|close", {{"rid", "settings.json"}}, "overlay")), Json(nullptr));
  EXPECT_EQ(error(call("plugin:resources|close", {{"rid", "settings.json"}}, "overlay")),
            "resource settings.json not found");
  EXPECT_FALSE(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "overlay").has_value());
  EXPECT_TRUE(call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "settings").has_value());
}

TEST_F(PageOperationsTest, RefusesBadArgumentsAndPathsOutsideTheFolder) {
  // Each case pairs a command and its arguments with the exact error text; type errors are
  // prefixed with the command name and name the argument, including nested ones such as "value.y".
  struct Case {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"plugin:store|load", Json::object(), "plugin:store|load: argument \"path\" must be a string"},
      {"plugin:store|load", {{"path", 7}}, "plugin:store|load: argument \"path\" must be a string"},
      {"plugin:store|get", {{"rid", "settings.json"}}, "store settings.json is not loaded by this page"},
      {"plugin:window|show", Json::object(), "plugin:window|show: argument \"label\" must be a string"},
      {"plugin:window|show", {{"label", "nope"}}, "window not found: nope"},
      {"plugin:window|set_position", {{"label", "nope"}, {"value", {{"x", 1}}}},
       "plugin:window|set_position: argument \"value.y\" must be a number"},
      {"plugin:event|listen", {{"event", "has space"}}, "invalid event name: has space"},
      {"plugin:event|emit_to", {{"event", "a:b"}}, "plugin:event|emit_to: argument \"target\" must be a window label"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(call(c.command, c.args)), c.error) << c.command << " " << c.args;
  // A store path that climbs out with ".." is refused with "invalid store path", and no file
  // appears at root/.profile.
  auto escape = call("plugin:store|load", {{"path", "../../.profile"}});
  EXPECT_NE(error(escape).find("invalid store path"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / ".profile"));
}

// Commands this platform lacks answer with an error naming the command.
TEST_F(PageOperationsTest, OperationsThisPlatformDoesNotProvideSaySo) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:menu|new", Json::object(), "plugin:menu|new is not supported on this platform"},
      {"plugin:tray|new", Json::object(), "plugin:tray|new is not supported on this platform"},
      {"plugin:image|from_bytes", Json::object(), "plugin:image|from_bytes is not supported on this platform"},
      {"plugin:notification|notify", Json::object(), "plugin:notification|notify is not supported on this platform"},
      {"plugin:webview|internal_toggle_devtools", Json::object(),
       "plugin:webview|internal_toggle_devtools is not supported on this platform"},
      {"plugin:window|activity_name", {{"label", "main"}}, "plugin:window|activity_name is not supported on this platform"},
      {"plugin:dialog|open", Json::object(), "plugin:dialog|open is not supported on this platform"},
      {"plugin:dialog|message", Json::object(), "plugin:dialog|message is not supported on this platform"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(call(c.command, c.args)), c.error);
}

// The file-access scope allows no path, so even the temporary folder is refused. The opener
// refuses file: and javascript: URLs and revealing /etc, and rejects opening with a chosen program
// outright. The shell scope refuses /bin/sh, binaries/ffmpeg without the sidecar option, and a
// sidecar by any other name.
TEST_F(PageOperationsTest, ScopesRefuseWhatTheyDoNotOpen) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:fs|read_file", {{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd (the file-access scope allows no path)"},
      {"plugin:fs|exists", {{"path", (fs::temp_directory_path()).string()}},
       "forbidden path: " + fs::temp_directory_path().string() + " (the file-access scope allows no path)"},
      {"plugin:fs|mkdir", {{"path", "/tmp/x"}}, "forbidden path: /tmp/x (the file-access scope allows no path)"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "the opener's scope does not allow opening file:///etc/passwd"},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, "the opener's scope does not allow opening javascript:alert(1)"},
      {"plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "firefox"}},
       "opening with a chosen program is not supported on this platform"},
      {"plugin:opener|reveal_item_in_dir", {{"path", "/etc"}}, "the opener's scope does not allow revealing /etc"},
      {"plugin:shell|execute", {{"program", "/bin/sh"}, {"args", {"-c", "touch /tmp/owned"}}, {"options", {{"sidecar", true}}}},
       "program /bin/sh is not allowed by the shell scope"},
      {"plugin:shell|execute", {{"program", "binaries/ffmpeg"}, {"args", Json::array()}},
       "program binaries/ffmpeg is not allowed by the shell scope"},
      {"plugin:shell|execute", {{"program", "binaries/sh"}, {"options", {{"sidecar", true}}}},
       "program binaries/sh is not allowed by the shell scope"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(call(c.command, c.args)), c.error) << c.args;
}

// binaries/ffmpeg run as a sidecar reaches the fake script in root/bin; its '|'-joined echo shows
// "two words" arriving as one argument and "$(id)" arriving unexpanded.
TEST_F(PageOperationsTest, ShellRunsTheShippedEncoderWithAnyArguments) {
  auto run = call("plugin:shell|execute", {{"program", "binaries/ffmpeg"},
                                           {"args", {"-version", "two words", "$(id)"}},
                                           {"options", {{"sidecar", true}}}});
  ASSERT_TRUE(run.has_value()) << run.error();
  // The script's exit status of 3 comes back as "code", and "signal" is null because no signal
  // ended it.
  EXPECT_EQ((*run)["code"], Json(3));
  EXPECT_EQ((*run)["signal"], Json(nullptr));
  EXPECT_TRUE((*run)["stdout"].get<std::string>().starts_with("-version|two words|$(id)\n")) << *run;
  EXPECT_TRUE((*run)["stderr"].get<std::string>().starts_with("err\n")) << *run;
}

// enable writes the desktop entry under root/autostart; disable turns is_enabled back to false.
TEST_F(PageOperationsTest, AutostartOperations) {
  EXPECT_EQ(ok(call("plugin:autostart|is_enabled")), Json(false));
  EXPECT_EQ(ok(call("plugin:autostart|enable")), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:autostart|is_enabled")), Json(true));
  EXPECT_TRUE(fs::exists(root / "autostart" / "org.vellumin.app.desktop"));
  EXPECT_EQ(ok(call("plugin:autostart|disable")), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:autostart|is_enabled")), Json(false));
}

TEST_F(PageOperationsTest, AppAndPathQueries) {
  EXPECT_EQ(ok(call("plugin:app|name")), Json("Vellumin"));
  EXPECT_EQ(ok(call("plugin:app|version")), Json("2.0.0"));
  EXPECT_EQ(ok(call("plugin:app|identifier")), Json("org.vellumin.app"));
  EXPECT_EQ(ok(call("plugin:app|supports_multiple_windows")), Json(true));
  // Only the prefix is fixed; the rest of the version comes from the WebKitGTK in use.
  EXPECT_TRUE(ok(call("plugin:app|platform_version")).get<std::string>().starts_with("WebKitGTK 2."));

  struct Case {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}, "/a/c/d"},
      {"plugin:path|normalize", {{"path", "/a/./b//c/"}}, "/a/b/c"},
      {"plugin:path|normalize", {{"path", ""}}, "."},
      {"plugin:path|basename", {{"path", "/x/Vellumin_2024.png"}, {"ext", ".png"}}, "Vellumin_2024"},
      {"plugin:path|dirname", {{"path", "/x/y/z.png"}}, "/x/y"},
      {"plugin:path|extname", {{"path", "/x/clip.mp4"}}, "mp4"},
      {"plugin:path|is_absolute", {{"path", "relative/x"}}, false},
      {"plugin:path|is_absolute", {{"path", "/abs"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(call(c.command, c.args)), c.answer) << c.command << " " << c.args;
  // A path without an extension is an error rather than an empty string, and an unknown directory
  // name fails.
  EXPECT_FALSE(call("plugin:path|extname", {{"path", "/x/noext"}}).has_value());
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "nowhere"}}).has_value());
  // appConfig resolves into a folder named after the identifier, with the given path appended.
  auto config = ok(call("plugin:path|resolve_directory", {{"directory", "appConfig"}, {"path", "settings.json"}}));
  EXPECT_TRUE(config.get<std::string>().ends_with("/org.vellumin.app/settings.json")) << config;
}

// Names of letters, digits and '/', '-', '_' or ':' are accepted, as in "a/b-c_d:e"; emit_to takes
// its target either as a label or as an object of kind and label.
TEST_F(PageOperationsTest, EventsReachOnlyValidNames) {
  EXPECT_EQ(ok(call("plugin:event|listen", {{"event", "capture:start"}})), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:event|unlisten", {{"event", "capture:start"}})), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:event|emit_to", {{"target", "recorder"}, {"event", "rec:stop"}})), Json(nullptr));
  EXPECT_EQ(ok(call("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "recorder"}}},
                                              {"event", "rec:stop"}, {"payload", nullptr}})),
            Json(nullptr));
  EXPECT_EQ(ok(call("plugin:event|emit", {{"event", "a/b-c_d:e"}, {"payload", {1, 2}}})), Json(nullptr));
}

TEST_F(PageOperationsTest, WindowsByLabel) {
  // get_all_windows then lists the windows in the order they were added.
  add_window(definition("main"));
  add_window(definition("overlay"));
  EXPECT_EQ(ok(call("plugin:window|get_all_windows")), Json::parse(R"(["main","overlay"])"));
  EXPECT_EQ(ok(call("plugin:window|title", {{"label", "overlay"}})), Json("Vellumin Overlay"));
  EXPECT_EQ(ok(call("plugin:window|is_visible", {{"label", "main"}})), Json(true));
  EXPECT_EQ(ok(call("plugin:window|is_visible", {{"label", "overlay"}})), Json(false));

  // Expected flags for each window, taken from its definition.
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
  // The window manager applies the position after the window is mapped, so the outer position is
  // polled, each poll being a full page request.
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(overlay); }));
  ASSERT_TRUE(testing::pump_until([&] {
    return ok(call("plugin:window|outer_position", {{"label", "overlay"}})) == Json::parse(R"({"x":100,"y":50})");
  }));
  EXPECT_TRUE(testing::pump_until([&] {
    return ok(call("plugin:window|inner_size", {{"label", "overlay"}})) == Json::parse(R"({"width":300,"height":200})");
  })) << ok(call("plugin:window|inner_size", {{"label", "overlay"}}));
  EXPECT_EQ(ok(call("plugin:window|outer_size", {{"label", "overlay"}})), Json::parse(R"({"width":300,"height":200})"));
  // At a scale of 1.0 physical and logical pixels are the same, so the numbers given come straight
  // back.
  EXPECT_EQ(ok(call("plugin:window|scale_factor", {{"label", "overlay"}})), Json(1.0));
  // A width of zero is refused.
  EXPECT_FALSE(call("plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 0}, {"height", 10}}}}));

  ASSERT_TRUE(call("plugin:window|set_always_on_top", {{"label", "overlay"}, {"value", false}}));
  EXPECT_EQ(ok(call("plugin:window|is_always_on_top", {{"label", "overlay"}})), Json(false));

  // Click-through is an empty input shape.
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(overlay));
  // Counts the input-shape rectangles: 0 means every press passes through, 1 means the whole
  // window takes input. count starts at -1 so that a query which leaves it unset is told apart
  // from an empty shape.
  auto input_rectangles = [&] {
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x, xid, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  };
  ASSERT_TRUE(call("plugin:window|set_ignore_cursor_events", {{"label", "overlay"}, {"value", true}}));
  // Lets GTK apply the new input shape before the X server is asked for it.
  testing::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(input_rectangles(), 0);
  ASSERT_TRUE(call("plugin:window|set_ignore_cursor_events", {{"label", "overlay"}, {"value", false}}));
  testing::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(input_rectangles(), 1);

  ASSERT_TRUE(call("plugin:window|hide", {{"label", "overlay"}}));
  EXPECT_EQ(ok(call("plugin:window|is_visible", {{"label", "overlay"}})), Json(false));
  ASSERT_TRUE(call("plugin:window|close", {{"label", "overlay"}}));
  // Closing finishes on the main loop, so this waits until the label leaves the registry; after
  // that the label gives "window not found".
  ASSERT_TRUE(testing::pump_until([&] { return !windows.get_by_label("overlay"); }));
  EXPECT_EQ(ok(call("plugin:window|get_all_windows")), Json::parse(R"(["main"])"));
  EXPECT_EQ(error(call("plugin:window|show", {{"label", "overlay"}})), "window not found: overlay");
}

// A shape set from rectangles applies to both the drawn and the input region. The X server hands
// the rectangles back sorted by row, then by column, so the frame given as top, bottom, left,
// right reads back as top, left, right, bottom. For 400x300 with 10-pixel borders: the top band
// covers rows 0 to 10, the sides rows 10 to 290, the bottom band rows 290 to 300.
TEST_F(PageOperationsTest, AShapeLeavesOnlyItsRectanglesForDrawingAndThePointer) {
  add_window(definition("overlay"));
  ASSERT_TRUE(windows.set_size("overlay", 400, 300));
  ASSERT_TRUE(windows.show("overlay"));
  GtkWidget* overlay = GTK_WIDGET(windows.gtk_window("overlay"));
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(overlay); }));
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(overlay));
  // Every read first pumps 50 ms so that the last change has reached the server.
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
  // "settings" was never added in this test, so shaping it fails.
  EXPECT_FALSE(windows.set_shape("settings", std::nullopt));
}

// The overlay covers 600x500 from the origin with a 40-pixel frame, leaving a hole from x 40 to
// 560 and y 40 to 460. main is placed at 100,100, so a press just inside its origin lands in the
// hole and must reach main, while a press at 20,20 hits the overlay's top band.
TEST_F(PageOperationsTest, APressInsideAHollowShapeReachesTheWindowBelow) {
  add_window(definition("main"));
  add_window(definition("overlay"));
  // Presses by their time: GTK hands a toplevel the same press more than once.
  struct Presses {
    std::set<guint32> main, overlay;
  } presses;
  // The unary plus turns the captureless lambda into a function pointer for G_CALLBACK; returning
  // FALSE lets the press propagate further.
  auto count = +[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
    static_cast<std::set<guint32>*>(data)->insert(e->time);
    return FALSE;
  };
  GtkWidget* main = GTK_WIDGET(windows.gtk_window("main"));
  GtkWidget* overlay = GTK_WIDGET(windows.gtk_window("overlay"));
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
  ASSERT_TRUE(testing::pump_until([&] {
    gdk_window_get_origin(gtk_widget_get_window(main), &mx, &my);
    // Framed by the window manager where it was asked to be (before that it
    // is at 0,0), its inside under the hole.
    return mx >= 100 && my >= 100 && mx < 300 && my < 250;
  })) << mx << "," << my;
  auto click = [&](int x, int y, std::set<guint32>& expected) {
    // xdotool runs while the loop is pumped so GTK can deliver the press; the wait of up to 3
    // seconds for the expected window, plus 100 ms more, lets a stray press to the other window be
    // counted as well.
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

// Skipped when no window manager hands the focus to main. Showing the overlay must leave main
// active; only set_focus may activate the overlay.
TEST_F(PageOperationsTest, ShowingALayerDoesNotTakeTheFocusButSetFocusDoes) {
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

// Checks the first monitor's entry against GDK's geometry for monitor 0. current_monitor for main
// and the monitor at 10,10 must both equal that entry, while a point left of the origin must give
// null here.
TEST_F(PageOperationsTest, MonitorsAndThePointer) {
  add_window(definition("main"));
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  auto monitors = ok(call("plugin:window|available_monitors"));
  ASSERT_TRUE(monitors.is_array());
  ASSERT_GE(monitors.size(), 1u);
  const Json& first = monitors[0];
  for (const char* key : {"name", "position", "size", "workArea", "scaleFactor"}) EXPECT_TRUE(first.contains(key)) << key;
  EXPECT_EQ(first["size"], (Json{{"width", screen.width}, {"height", screen.height}}));
  EXPECT_TRUE(first["workArea"].contains("position") && first["workArea"].contains("size"));
  EXPECT_EQ(first["scaleFactor"], Json(1.0));
  EXPECT_FALSE(ok(call("plugin:window|primary_monitor")).is_null());
  EXPECT_EQ(ok(call("plugin:window|current_monitor", {{"label", "main"}})), first);
  EXPECT_EQ(ok(call("plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}})), first);
  EXPECT_TRUE(ok(call("plugin:window|monitor_from_point", {{"x", -10}, {"y", 10}})).is_null());

  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Moves the pointer to 321,123 in root-window coordinates, without a source window; XSync makes
  // the move complete before the query, which answers in doubles.
  XWarpPointer(x, 0L, DefaultRootWindow(x), 0, 0, 0, 0, 321, 123);
  XSync(x, False);
  EXPECT_EQ(ok(call("plugin:window|cursor_position")), Json::parse(R"({"x":321.0,"y":123.0})"));
}

}  // namespace
}  // namespace vellumin
