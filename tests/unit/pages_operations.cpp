// The platform operations the pages call, posted as a page posts them on the
// in-memory platform: the access check, each scope, the arguments and what
// reaches the platform's services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/run.hpp"
#include "pages/router.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sender URL that counts as the program's own top document; the access cases compare it with a
// remote https origin and with an empty URL, both of which are refused.
constexpr const char* kLocal = "vellumin://localhost/index.html";

// Gives each test a fresh in-memory platform on which the program has already started, so every
// test begins from the same windows, the same settings file and an empty call log.
class PageOperationsTest : public ::testing::Test {
 protected:
  // The settings file is seeded before the program runs so start-up finds one; a non-zero exit
  // stops the test at once. Clearing the call log afterwards keeps calls_matching from seeing
  // start-up traffic, so that empty checks such as "settings." reflect only the test's own posts.
  void SetUp() override {
    p.settings_files["settings.json"] = "{}";
    ASSERT_EQ(run(p), 0);
    p.clear_calls();
  }

  // Posts a command as the page with the given label and expects success. On an error it records
  // the command and the message, then returns the string "<error>" so that the caller's own
  // comparison fails as well instead of reading a missing value.
  Json ok(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    auto answer = p.call(command, std::move(args), label);
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
    return answer.value_or(Json("<error>"));
  }
  // Mirror of ok: it expects the call to fail and returns its message. On an unexpected success it
  // returns an empty string, which makes any comparison with an expected message fail too.
  std::string error(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    auto answer = p.call(command, std::move(args), label);
    EXPECT_FALSE(answer.has_value()) << command << ": " << answer->dump();
    return answer.has_value() ? "" : answer.error();
  }

  // Holds the platform's state and records what the program asked of it: windows, emitted events,
  // opened links, spawned processes, dialogs shown and the call log.
  TestPlatform p;
};

// Works at the level of raw posts, so the answer is a JSON text holding "ok" or "err". The same
// command is allowed from the local page but refused from a remote origin or an empty URL.
// Commands the capability leaves out are refused even locally, and an unknown name is reported as
// not found rather than not allowed.
TEST_F(PageOperationsTest, OnlyThePagesOwnDocumentMayCallAndOnlyWhatTheCapabilityLists) {
  struct Case {
    const char* command;
    const char* url;
    const char* answer;
  } cases[] = {
      {"plugin:window|get_all_windows", kLocal, R"({"ok":["main","overlay","settings","recorder"]})"},
      {"plugin:window|get_all_windows", "https://example.com/",
       R"({"err":"Command plugin:window|get_all_windows not allowed by ACL"})"},
      // A sender not shown to be the top document (a frame) is judged like a remote page.
      {"plugin:window|get_all_windows", "", R"({"err":"Command plugin:window|get_all_windows not allowed by ACL"})"},
      {"plugin:store|load", "https://example.com/", R"({"err":"Command plugin:store|load not allowed by ACL"})"},
      {"cancel_capture", "https://example.com/", R"({"err":"Command cancel_capture not allowed by ACL"})"},
      {"plugin:window|set_title", kLocal, R"({"err":"Command plugin:window|set_title not allowed by ACL"})"},
      {"plugin:clipboard-manager|read_text", kLocal,
       R"({"err":"Command plugin:clipboard-manager|read_text not allowed by ACL"})"},
      {"plugin:shell|spawn", kLocal, R"({"err":"Command plugin:shell|spawn not allowed by ACL"})"},
      {"no_such_command", kLocal, R"({"err":"Command no_such_command not found"})"},
  };
  // Each case posts a request with empty arguments from the main window, using the case's sender
  // URL.
  for (const auto& c : cases) {
    auto answer = p.post(Json{{"cmd", c.command}, {"args", Json::object()}}.dump(), "main", c.url);
    ASSERT_TRUE(answer.has_value()) << c.command;
    // Comparing parsed JSON makes key order and spacing irrelevant; only the content of the answer
    // counts.
    EXPECT_EQ(Json::parse(*answer), Json::parse(c.answer)) << c.command << " from " << c.url;
  }
  // Refused requests reach no service.
  EXPECT_THAT(p.calls_matching("windows.labels"), ElementsAre("windows.labels"));
  // Exactly one windows.labels call is logged, from the single allowed get_all_windows. Refusing
  // store and cancel_capture to a remote page reached no settings service.
  EXPECT_THAT(p.calls_matching("settings."), IsEmpty());
  // Text that is not a JSON object still gets a well-formed "err" answer, not a failed post.
  EXPECT_EQ(*p.post("not json"), R"({"err":"malformed request: a JSON object is expected"})");
}

// Builds a router with an empty service list on a separate platform. Commands of an unregistered
// group are not found, while the app group still answers.
TEST_F(PageOperationsTest, AGroupWhoseServiceTheProgramDidNotRegisterIsNotFound) {
  TestPlatform bare;
  AppBuilder builder;
  // The second constructor argument is null here; the test needs only the empty service list.
  auto pages = std::make_shared<PageRouter>(std::vector<Service>{}, nullptr);
  // The handler captures the shared router, so the router lives as long as the handler the builder
  // keeps.
  builder.on_page_message = [pages](App& app, PagePost post) { pages->receive(app, std::move(post)); };
  ASSERT_EQ(bare.runtime().run(std::move(builder), test_context()), 0);
  auto answer = bare.call("plugin:autostart|enable");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Command plugin:autostart|enable not found");
  // The unknown command changed no autostart state on the platform.
  EXPECT_FALSE(bare.autostart_enabled);
  // plugin:app|name still answers with the program's name, though no service was passed to the
  // router.
  EXPECT_EQ(bare.call("plugin:app|name").value_or(Json()), Json("Vellumin"));
}

// Each scope refuses with its own message, and some argument problems surface as scope errors.
// read_dir with an object path is reported as a forbidden path showing its JSON text, while
// read_text_file with no path fails the string check. The shell refuses /bin/sh even as a sidecar,
// refuses ffmpeg when the sidecar option is absent, and checks argument types only once the
// program is allowed.
TEST_F(PageOperationsTest, ScopesRefuseWhatTheyDoNotOpen) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:fs|read_file", {{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd (the file-access scope allows no path)"},
      {"plugin:fs|exists", {{"path", "/tmp"}}, "forbidden path: /tmp (the file-access scope allows no path)"},
      {"plugin:fs|mkdir", {{"path", "/tmp/x"}}, "forbidden path: /tmp/x (the file-access scope allows no path)"},
      {"plugin:fs|read_dir", {{"path", {{"not", "text"}}}},
       R"(forbidden path: {"not":"text"} (the file-access scope allows no path))"},
      {"plugin:fs|read_text_file_lines_next", Json::object(), "no file is open for reading lines"},
      {"plugin:fs|read_text_file", Json::object(), "plugin:fs|read_text_file: argument \"path\" must be a string"},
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
      {"plugin:shell|execute", {{"program", "binaries/ffmpeg"}, {"args", {1}}, {"options", {{"sidecar", true}}}},
       "plugin:shell|execute: argument \"args\" must be a list of strings"},
  };
  // The failure message names the command and its arguments so that a broken case can be found in
  // the table.
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args;
  // None of the refused requests opened a link, spawned a process or reached the files service.
  EXPECT_THAT(p.opened_links, IsEmpty());
  EXPECT_THAT(p.spawned(), IsEmpty());
  EXPECT_THAT(p.calls_matching("files."), IsEmpty());
}

// Schemes the opener's scope allows here are https, http to localhost with a port, mailto and tel.
// Each answers null, and opened_links keeps them in the order they were posted.
TEST_F(PageOperationsTest, TheOpenerHandsOnWhatItsScopeAllows) {
  for (const char* url : {"https://example.com/help", "http://localhost:8080/", "mailto:someone@example.com", "tel:+123"})
    EXPECT_EQ(ok("plugin:opener|open_url", {{"url", url}}), Json(nullptr)) << url;
  EXPECT_THAT(p.opened_links, ElementsAre("https://example.com/help", "http://localhost:8080/",
                                          "mailto:someone@example.com", "tel:+123"));
  // Makes the platform's opener.open fail. The page receives the platform's message unchanged,
  // with no wrapping.
  p.fail("opener.open", "Failed to run xdg-open: No such file or directory (os error 2)");
  EXPECT_EQ(error("plugin:opener|open_url", {{"url", "https://example.com/"}}),
            "Failed to run xdg-open: No such file or directory (os error 2)");
}

// Scripts the sidecar's output and exit to show how execute gathers a finished run into one
// answer.
TEST_F(PageOperationsTest, ShellRunsTheShippedEncoderWithAnyArgumentsAndAnswersWithItsOutput) {
  // Called with the command about to be spawned; the returned script replays the start events and
  // then ends the process by itself with exit code 3.
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript script;
    script.on_start = {{ProcessEvent::Kind::Stdout, "ffmpeg version 6\n", 0},
                       {ProcessEvent::Kind::Stdout, "built with gcc", 0},
                       {ProcessEvent::Kind::Stderr, "err\xFF\n", 0}};
    script.ends_by_itself = true;
    script.exit_code = 3;
    return script;
  };
  // Arguments with a space and a shell substitution are chosen to show that they pass through
  // unchanged.
  auto run = ok("plugin:shell|execute", {{"program", "binaries/ffmpeg"},
                                         {"args", {"-version", "two words", "$(id)"}},
                                         {"options", {{"sidecar", true}}}});
  // The exit code is passed on as given, and signal stays null because the process ended by
  // itself.
  EXPECT_EQ(run["code"], Json(3));
  EXPECT_EQ(run["signal"], Json(nullptr));
  // The output as written: lines keep their own ends, a last line without one stays so.
  EXPECT_EQ(run["stdout"], Json("ffmpeg version 6\nbuilt with gcc"));
  // Output that is not UTF-8 is repaired.
  EXPECT_EQ(run["stderr"], Json("err\xEF\xBF\xBD\n"));
  // Only one process was spawned for the call.
  ASSERT_EQ(p.spawned().size(), 1u);
  // The sidecar name binaries/ffmpeg resolves to ffmpeg in /opt/vellumin, the same folder
  // resolve_directory reports for "resource".
  EXPECT_EQ(p.spawned()[0]->command.program, "/opt/vellumin/ffmpeg");
  // "two words" stays one argument and "$(id)" stays literal text, so nothing is split or expanded
  // by a shell.
  EXPECT_THAT(p.spawned()[0]->command.arguments, ElementsAre("-version", "two words", "$(id)"));

  // The second script fails at spawn. execute then answers with the platform's spawn error text
  // instead of a result object.
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript script;
    script.spawn_error = "Failed to spawn ffmpeg: Permission denied (os error 13)";
    return script;
  };
  EXPECT_EQ(error("plugin:shell|execute", {{"program", "binaries/ffmpeg"}, {"options", {{"sidecar", true}}}}),
            "Failed to spawn ffmpeg: Permission denied (os error 13)");
}

// plugin:store|load answers with a resource id equal to the path, and get answers a [value, found]
// pair: a missing key gives [null,false]. The set of "format" and "hotkeys" gives keys
// ["format","hotkeys"] and a length of 2.
TEST_F(PageOperationsTest, StoreIsSharedWithTheNativeSideAndSavedWhole) {
  EXPECT_EQ(ok("plugin:store|load", {{"path", "settings.json"}}), Json("settings.json"));
  const Json rid = {{"rid", "settings.json"}};
  EXPECT_EQ(ok("plugin:store|get", {{"rid", "settings.json"}, {"key", "format"}}), Json::parse("[null,false]"));
  EXPECT_EQ(ok("plugin:store|set", {{"rid", "settings.json"}, {"key", "format"}, {"value", "png"}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:store|set", {{"rid", "settings.json"}, {"key", "hotkeys"}, {"value", {{"region", "F1"}}}}),
            Json(nullptr));
  EXPECT_EQ(ok("plugin:store|get", {{"rid", "settings.json"}, {"key", "format"}}), Json::parse(R"(["png",true])"));
  EXPECT_EQ(ok("plugin:store|has", {{"rid", "settings.json"}, {"key", "hotkeys"}}), Json(true));
  EXPECT_EQ(ok("plugin:store|keys", rid), Json::parse(R"(["format","hotkeys"])"));
  EXPECT_EQ(ok("plugin:store|values", rid), Json::parse(R"(["png",{"region":"F1"}])"));
  EXPECT_EQ(ok("plugin:store|entries", rid), Json::parse(R"([["format","png"],["hotkeys",{"region":"F1"}]])"));
  EXPECT_EQ(ok("plugin:store|length", rid), Json(2));

  // The native side reads the same store before anything is saved.
  auto native = p.settings().load("settings.json");
  // The native side loads the same in-memory store the page changed, so "hotkeys" is visible
  // already while the file still holds the seeded "{}".
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ((*native)->get("hotkeys"), Json::parse(R"({"region":"F1"})"));
  EXPECT_EQ(p.settings_files["settings.json"], "{}");

  // A save writes the whole store, both keys at once, into the file.
  EXPECT_EQ(ok("plugin:store|save", rid), Json(nullptr));
  EXPECT_EQ(Json::parse(p.settings_files["settings.json"]), Json::parse(R"({"format":"png","hotkeys":{"region":"F1"}})"));

  // A delete answers true when the key existed and false when it is deleted a second time.
  EXPECT_EQ(ok("plugin:store|delete", {{"rid", "settings.json"}, {"key", "format"}}), Json(true));
  EXPECT_EQ(ok("plugin:store|delete", {{"rid", "settings.json"}, {"key", "format"}}), Json(false));
  // Reload reads the saved file back, so "format" returns as "png" and undoes the unsaved delete.
  EXPECT_EQ(ok("plugin:store|reload", rid), Json(nullptr));
  EXPECT_EQ(ok("plugin:store|get", {{"rid", "settings.json"}, {"key", "format"}}), Json::parse(R"(["png",true])"));
  // Both clear and reset leave the store empty; reset also drops the key "a" set just before it.
  EXPECT_EQ(ok("plugin:store|clear", rid), Json(nullptr));
  EXPECT_EQ(ok("plugin:store|length", rid), Json(0));
  EXPECT_EQ(ok("plugin:store|set", {{"rid", "settings.json"}, {"key", "a"}, {"value", 1}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:store|reset", rid), Json(nullptr));
  EXPECT_EQ(ok("plugin:store|length", rid), Json(0));

  // A failing settings save reaches the page as the call's error text.
  p.fail("settings.save", "No space left on device (os error 28)", 1);
  EXPECT_EQ(error("plugin:store|save", rid), "No space left on device (os error 28)");
}

// Each page has its own table of loaded stores. The "settings" page loads settings.json, and
// "overlay" is refused until it asks for the store through get_store.
TEST_F(PageOperationsTest, EachPageUsesOnlyTheStoresItLoaded) {
  ASSERT_TRUE(p.call("plugin:store|load", {{"path", "settings.json"}}, "settings").has_value());
  EXPECT_EQ(error("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "overlay"),
            "store settings.json is not loaded by this page");
  // get_store finds a store another page opened and hands it to this one.
  EXPECT_EQ(ok("plugin:store|get_store", {{"path", "settings.json"}}, "overlay"), Json("settings.json"));
  EXPECT_EQ(ok("plugin:store|get_store", {{"path", "other.json"}}, "overlay"), Json(nullptr));
  // After get_store the overlay may use the id.
  EXPECT_TRUE(p.call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "overlay").has_value());
  // Closing removes the id from this page's table only; a second close finds nothing.
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", "settings.json"}}, "overlay"), Json(nullptr));
  EXPECT_EQ(error("plugin:resources|close", {{"rid", "settings.json"}}, "overlay"), "resource settings.json not found");
  EXPECT_FALSE(p.call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "overlay").has_value());
  // The "settings" page that loaded the store can still use it after the overlay closed its
  // handle.
  EXPECT_TRUE(p.call("plugin:store|get", {{"rid", "settings.json"}, {"key", "x"}}, "settings").has_value());
}

// Argument errors name the command and the argument path ("value.y", "options.filters"). The main
// page has loaded no store in this test, so get is refused. A size must lie between 1 and 32767
// after rounding: 32767.6 rounds to 32768 and is refused, as are 0 and 1e300.
TEST_F(PageOperationsTest, RefusesBadArgumentsAndStoresOutsideTheFolder) {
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
      {"plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 0}, {"height", 10}}}},
       "plugin:window|set_size: argument \"value\" must be a size of at least 1 x 1 and at most 32767 x 32767"},
      {"plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 32767.6}, {"height", 10}}}},
       "plugin:window|set_size: argument \"value\" must be a size of at least 1 x 1 and at most 32767 x 32767"},
      {"plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 10}, {"height", 1e300}}}},
       "plugin:window|set_size: argument \"value\" must be a size of at least 1 x 1 and at most 32767 x 32767"},
      {"plugin:window|set_always_on_top", {{"label", "overlay"}, {"value", "yes"}},
       "plugin:window|set_always_on_top: argument \"value\" must be a boolean"},
      {"plugin:event|listen", {{"event", "has space"}}, "invalid event name: has space"},
      {"plugin:event|emit_to", {{"event", "a:b"}}, "plugin:event|emit_to: argument \"target\" must be a window label"},
      {"plugin:dialog|save", {{"options", {{"filters", {{{"name", "PNG"}}}}}}},
       "plugin:dialog|save: argument \"options.filters\" must be a list of {name, extensions}"},
  };
  // Each bad argument yields the table's message through error().
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args;
  // A store path must be a plain file name: parent steps, absolute paths, "." or empty segments
  // and the empty name all get the same message.
  for (const char* escape : {"../../.profile", "/etc/passwd", "a/./b.json", "a//b.json", ""})
    EXPECT_EQ(error("plugin:store|load", {{"path", escape}}),
              "invalid store path \"" + std::string(escape) + "\": a file name inside the settings folder is expected");
  // No refused load reached the settings service, and no file was added beside the seeded one.
  EXPECT_THAT(p.calls_matching("settings."), IsEmpty());
  EXPECT_EQ(p.settings_files.size(), 1u);
}

// Each command of a group this platform lacks answers "<command> is not supported on this
// platform" with the name repeated as given.
TEST_F(PageOperationsTest, OperationsThisPlatformDoesNotProvideSaySo) {
  for (const char* command :
       {"plugin:menu|new", "plugin:tray|new", "plugin:image|from_bytes", "plugin:notification|notify",
        "plugin:webview|internal_toggle_devtools", "plugin:window|activity_name", "plugin:dialog|open",
        "plugin:dialog|message"})
    EXPECT_EQ(error(command, {{"label", "main"}}), std::string(command) + " is not supported on this platform");
}

// The app queries return fixed values from the platform and the program's identity. The path cases
// below show how results are built.
TEST_F(PageOperationsTest, AppAndPathQueries) {
  EXPECT_EQ(ok("plugin:app|name"), Json("Vellumin"));
  EXPECT_EQ(ok("plugin:app|version"), Json("2.0.0"));
  EXPECT_EQ(ok("plugin:app|identifier"), Json("org.vellumin.app"));
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), Json(true));
  EXPECT_EQ(ok("plugin:app|platform_version"), Json("in-memory web view 1.0"));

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
      {"plugin:path|resolve_directory", {{"directory", "appConfig"}, {"path", "settings.json"}},
       "/home/user/.config/org.vellumin.app/settings.json"},
      {"plugin:path|resolve_directory", {{"directory", "appLog"}}, "/home/user/.local/share/org.vellumin.app/logs"},
      {"plugin:path|resolve_directory", {{"directory", "picture"}, {"path", "../x.png"}}, "/home/user/x.png"},
      {"plugin:path|resolve_directory", {{"directory", "temp"}}, "/tmp"},
      {"plugin:path|resolve_directory", {{"directory", "resource"}}, "/opt/vellumin"},
  };
  // In join, "/a" + "b/../c" + "d" gives "/a/c/d" because ".." is resolved. normalize drops "."
  // segments, empty segments and the trailing slash, and turns "" into ".". The relative part of
  // resolve_directory may climb out of its base folder, as "picture" with "../x.png" shows.
  for (const auto& c : cases) EXPECT_EQ(ok(c.command, c.args), c.answer) << c.command << " " << c.args;
  // A path without an extension is an error rather than an empty string.
  EXPECT_EQ(error("plugin:path|extname", {{"path", "/x/noext"}}), "the path /x/noext has no extension");
  EXPECT_EQ(error("plugin:path|resolve_directory", {{"directory", "nowhere"}}), "unknown base folder: nowhere");
  // Clearing the videos folder makes "video" report that the folder is not configured.
  p.base_folders.videos.reset();
  EXPECT_EQ(error("plugin:path|resolve_directory", {{"directory", "video"}}), "the folder is not configured for this user");
  // A lookup failure for the executable folder is passed to the page with its message unchanged.
  p.base_folders.executable = fail("cannot find the running executable: No such file or directory (os error 2)");
  EXPECT_EQ(error("plugin:path|resolve_directory", {{"directory", "executable"}}),
            "cannot find the running executable: No such file or directory (os error 2)");
}

// Covers listen and unlisten, emitting to one window by label or by {kind, label}, and emitting to
// all windows.
TEST_F(PageOperationsTest, EventsReachOnlyValidNames) {
  EXPECT_EQ(ok("plugin:event|listen", {{"event", "capture:start"}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:event|unlisten", {{"event", "capture:start"}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:event|emit_to", {{"target", "recorder"}, {"event", "rec:stop"}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "settings"}}},
                                        {"event", "rec:stop"}, {"payload", {{"at", 1}}}}),
            Json(nullptr));
  // emit_to without a payload delivers null.
  EXPECT_EQ(p.payloads_sent("recorder", "rec:stop"), std::vector<Json>{Json(nullptr)});
  EXPECT_EQ(p.payloads_sent("settings", "rec:stop"), std::vector<Json>{Json({{"at", 1}})});
  // Clearing the record means the check below counts only the broadcast.
  p.emitted.clear();
  EXPECT_EQ(ok("plugin:event|emit", {{"event", "a/b-c_d:e"}, {"payload", {1, 2}}}), Json(nullptr));
  // The broadcast reaches the four windows started by the program, each with the same payload. The
  // name "a/b-c_d:e" shows that "/", "-", "_" and ":" are allowed in event names.
  ASSERT_EQ(p.emitted.size(), 4u);
  for (const auto& e : p.emitted) EXPECT_EQ(e.payload, Json({1, 2})) << e.label;
  // The empty name is refused, and the message ends after the colon.
  EXPECT_EQ(error("plugin:event|emit", {{"event", ""}}), "invalid event name: ");
}

// Dialog answers come from a queue on the platform, and autostart state is kept in the platform's
// autostart_enabled flag.
TEST_F(PageOperationsTest, DialogAndAutostartUseThePlatformsServices) {
  p.dialog_answers.push_back(std::string("/home/user/Pictures/shot.png"));
  EXPECT_EQ(ok("plugin:dialog|save",
                {{"options", {{"title", "Save"}, {"defaultPath", "shot.png"},
                              {"filters", {{{"name", "PNG"}, {"extensions", {"png"}}}}}}}},
                "overlay"),
            Json("/home/user/Pictures/shot.png"));
  // The save dialog records the calling page's window as its parent and takes the title from
  // options.
  ASSERT_EQ(p.dialogs_shown.size(), 1u);
  EXPECT_EQ(p.dialogs_shown[0].parent_label, std::optional<std::string>("overlay"));
  EXPECT_EQ(p.dialogs_shown[0].title, std::optional<std::string>("Save"));
  // With the answer queue empty, save answers null.
  EXPECT_EQ(ok("plugin:dialog|save"), Json(nullptr));  // nothing queued: cancelled

  // Enable and disable switch autostart_enabled, and is_enabled reads it back.
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), Json(false));
  EXPECT_EQ(ok("plugin:autostart|enable"), Json(nullptr));
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), Json(true));
  EXPECT_EQ(ok("plugin:autostart|disable"), Json(nullptr));
  EXPECT_FALSE(p.autostart_enabled);
  // A failing enable passes the platform's message to the page.
  p.fail("autostart.enable", "Permission denied (os error 13)");
  EXPECT_EQ(error("plugin:autostart|enable"), "Permission denied (os error 13)");
}

// Window commands name their window by label; an unknown label gives "window not found".
TEST_F(PageOperationsTest, WindowsByLabel) {
  EXPECT_EQ(ok("plugin:window|title", {{"label", "overlay"}}), Json("Vellumin Overlay"));
  EXPECT_EQ(ok("plugin:window|is_visible", {{"label", "overlay"}}), Json(false));
  EXPECT_EQ(ok("plugin:window|theme", {{"label", "main"}}), Json("light"));
  EXPECT_EQ(error("plugin:window|theme", {{"label", "nope"}}), "window not found: nope");
  EXPECT_EQ(ok("plugin:webview|webview_position", {{"label", "main"}}), Json::parse(R"({"x":0,"y":0})"));
  // The second webview is the overlay's, in the same order as the window list.
  EXPECT_EQ(ok("plugin:webview|get_all_webviews")[1], Json::parse(R"({"label":"overlay","windowLabel":"overlay"})"));

  // Positions are rounded and held to 32 bits; sizes rounded.
  ASSERT_TRUE(p.call("plugin:window|set_position", {{"label", "overlay"}, {"value", {{"x", 100.6}, {"y", -1e12}}}}));
  // x 100.6 rounds to 101 and y -1e12 is held at -2147483648, the smallest 32-bit integer; the
  // width 300.4 rounds to 300. The call log records these values.
  ASSERT_TRUE(p.call("plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 300.4}, {"height", 200}}}}));
  ASSERT_TRUE(p.call("plugin:window|show", {{"label", "overlay"}}));
  ASSERT_TRUE(p.call("plugin:window|set_ignore_cursor_events", {{"label", "overlay"}, {"value", true}}));
  EXPECT_THAT(p.calls_matching("windows.set_"),
              ElementsAre("windows.set_position overlay 101 -2147483648", "windows.set_size overlay 300 200",
                          "windows.set_ignore_cursor_events overlay true"));
  // Queries read back the stored values: the outer position and both the inner and webview sizes
  // agree with what was set.
  EXPECT_EQ(ok("plugin:window|outer_position", {{"label", "overlay"}}), Json::parse(R"({"x":101,"y":-2147483648})"));
  EXPECT_EQ(ok("plugin:window|inner_size", {{"label", "overlay"}}), Json::parse(R"({"width":300,"height":200})"));
  EXPECT_EQ(ok("plugin:webview|webview_size", {{"label", "overlay"}}), Json::parse(R"({"width":300,"height":200})"));
  EXPECT_EQ(ok("plugin:window|is_visible", {{"label", "overlay"}}), Json(true));

  // The flag is set on the platform's window directly, with no page command, and the maximized
  // query reports it.
  p.window("settings")->maximized = true;
  EXPECT_EQ(ok("plugin:window|is_maximized", {{"label", "settings"}}), Json(true));
  EXPECT_EQ(ok("plugin:window|is_minimized", {{"label", "settings"}}), Json(false));
  // A failing window query passes its message to the page.
  p.fail("windows.query", "the window is gone");
  EXPECT_EQ(error("plugin:window|is_focused", {{"label", "main"}}), "the window is gone");

  // A closed window leaves the label list, and later commands on its label find no window.
  ASSERT_TRUE(p.call("plugin:window|close", {{"label", "overlay"}}));
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::parse(R"(["main","settings","recorder"])"));
  EXPECT_EQ(error("plugin:window|show", {{"label", "overlay"}}), "window not found: overlay");
}

// Two monitors side by side: DP-1 spans x 0 to 1919 and HDMI-1 spans x 1920 to 3199. The expected
// JSON for HDMI-1 shows how its constructor values appear in the answer.
TEST_F(PageOperationsTest, MonitorsAndThePointer) {
  p.monitors = {Monitor{"DP-1", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0},
                Monitor{"HDMI-1", 1920, 0, 1280, 1024, 1920, 0, 1280, 1024, 2.0}};
  p.primary_monitor_index = 0;
  p.pointer = {321, 123};
  const Json second = Json::parse(
      R"({"name":"HDMI-1","position":{"x":1920,"y":0},"size":{"width":1280,"height":1024},)"
      R"("workArea":{"position":{"x":1920,"y":0},"size":{"width":1280,"height":1024}},"scaleFactor":2.0})");
  EXPECT_EQ(ok("plugin:window|available_monitors")[1], second);
  EXPECT_EQ(ok("plugin:window|primary_monitor")["name"], Json("DP-1"));
  // The point (2000, 10) falls inside HDMI-1, so its full entry is returned. The point (-10, 10)
  // lies on no monitor and gives null.
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10}}), second);
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"x", -10}, {"y", 10}}), Json(nullptr));
  // Here the missing coordinate is named "args.y", unlike the "value.y" of the window setters.
  EXPECT_EQ(error("plugin:window|monitor_from_point", {{"x", 1}}),
            "plugin:window|monitor_from_point: argument \"args.y\" must be a number");
  EXPECT_EQ(ok("plugin:window|current_monitor", {{"label", "main"}}), Json(nullptr));
  // The integer pointer position is answered as floating-point numbers.
  EXPECT_EQ(ok("plugin:window|cursor_position"), Json::parse(R"({"x":321.0,"y":123.0})"));
}

}  // namespace
}  // namespace vellumin
