/*
 * Dispatches a page's commands, each naming a group and an operation, to handlers for windows, web
 * views, events, app facts, paths, stores, resources, dialogs, autostart, the opener, file access
 * and the shell. PageOperations::run splits the command, looks the group up in kGroupTable, checks
 * that the group's service is enabled, and builds a PageCall that borrows the app, the request and
 * the grant. Each handler reads and checks its arguments through PageCall and then answers, either
 * at once or later from a dialog callback or a spawned task that takes the request over. Stores a
 * page has loaded are kept per window label in PageOperations' stores_ map, which the store and
 * resources groups share.
 */
#include "pages/page_operations.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/file_system.hpp"

namespace vellumin {

namespace fs = std::filesystem;

// Borrows everything a handler needs for one call: the operations object, the app, the request,
// the grant and the split group and operation names. It holds references only, so it lives no
// longer than run(). Handlers that answer later move the request out rather than keeping the
// PageCall.
struct PageCall {
  PageOperations& ops;
  App& app;
  Request& request;
  const CapabilityGrant& grant;
  std::string_view group;
  std::string_view operation;

  const ApplicationContext& context() const { return app.context(); }
  WindowManager& windows() { return app.windows(); }
  PageWindows& page_windows() { return app.platform().page_windows(); }
  // operator[] creates an empty map the first time a window label is seen, so stores are tracked
  // per calling window, and a window that never loaded one still gets an entry.
  std::map<std::string, std::shared_ptr<JsonStore>>& page_stores() { return ops.stores_[request.window_label]; }
  const Json& args() const { return request.args; }

  // Builds the argument error text from the full command, e.g. key "label" and expected "a string"
  // give "<command>: argument "label" must be a string".
  std::string bad(std::string_view key, std::string_view expected) const {
    return request.command + ": argument \"" + std::string(key) + "\" must be " + std::string(expected);
  }
  // An absent key and a key set to JSON null both give nullptr, so every reader below treats an
  // explicit null as left out.
  const Json* find(std::string_view key) const {
    auto it = args().find(key);
    return it == args().end() || it->is_null() ? nullptr : &*it;
  }
  // Required string: missing, null or any other type fails with the same message.
  Result<std::string> text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_string()) return fail(bad(key, "a string"));
    return v->get<std::string>();
  }
  // Three outcomes: missing or null is a successful empty optional, a string is returned, and any
  // other type fails.
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return fail(bad(key, "a string"));
    return std::optional<std::string>(v->get<std::string>());
  }
  // Required boolean; a number such as 0 or 1 is not accepted.
  Result<bool> boolean(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_boolean()) return fail(bad(key, "a boolean"));
    return v->get<bool>();
  }
  // Reads from any object, not only the arguments, and prefixes the key with `where` in the error,
  // e.g. "value.x". It does not go through find, so a null here fails as "not a number".
  Result<double> number_in(const Json& object, std::string_view key, std::string_view where) const {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return fail(bad(std::string(where) + "." + std::string(key), "a number"));
    return it->get<double>();
  }
  // When the key is missing the list is an error only if `required`; otherwise it is empty. A
  // single non-string element fails the whole list, so no partial list is ever returned.
  Result<std::vector<std::string>> texts(std::string_view key, bool required) const {
    const Json* v = find(key);
    std::vector<std::string> out;
    if (!v) {
      if (required) return fail(bad(key, "a list of strings"));
      return out;
    }
    if (!v->is_array()) return fail(bad(key, "a list of strings"));
    for (const auto& item : *v) {
      if (!item.is_string()) return fail(bad(key, "a list of strings"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // Each overload passes its value on to Request::respond, so the page gets either the JSON or the
  // error text.
  void answer(Result<Json> value) { request.respond(std::move(value)); }
  void answer(std::unexpected<std::string> error) { request.respond(std::move(error)); }
  // A successful Status becomes a JSON null answer; a failed one carries its error text.
  void answer(const Status& status) {
    if (status) request.respond(Json(nullptr));
    else request.respond(fail(status.error()));
  }
  // The error names the full command, so the page can tell which operation it was.
  void unsupported() { answer(fail(request.command + " is not supported on this platform")); }
};

namespace {

using Op = void (*)(PageCall&);

// Coordinates are signed, so monitors left of or above the primary can be reported with negative
// values.
Json position_json(int64_t x, int64_t y) { return Json{{"x", x}, {"y", y}}; }
Json size_json(uint64_t width, uint64_t height) { return Json{{"width", width}, {"height", height}}; }

// Answers {name, position, size, workArea {position, size}, scaleFactor}; the work area is the
// part of the monitor left over once panels are taken out of it.
Json monitor_json(const Monitor& m) {
  return Json{{"name", m.name},
              {"position", position_json(m.x, m.y)},
              {"size", size_json(m.width, m.height)},
              {"workArea", Json{{"position", position_json(m.work_x, m.work_y)},
                                {"size", size_json(m.work_width, m.work_height)}}},
              {"scaleFactor", m.scale_factor}};
}

// A missing monitor becomes JSON null rather than an error.
Json optional_monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

// Passes the error text on unchanged; `to_json` is called only when there is a value.
template <class T, class F>
Result<Json> map_result(Result<T> value, F&& to_json) {
  if (!value) return fail(value.error());
  return to_json(*value);
}

// ---- window ---------------------------------------------------------------

// Runs `f(label)` for an operation addressed to a window by its label.
template <class F>
void on_window(PageCall& c, F&& f) {
  // The label is required; if it is missing the failure is answered and `f` never runs.
  auto label = c.text("label");
  if (!label) return c.answer(fail(label.error()));
  f(*label);
}

// The interface a window operation is a method of.
template <class W>
W& target(PageCall& c) {
  // if constexpr picks the interface at compile time, so window_status and window_size take method
  // pointers of either WindowManager or PageWindows.
  if constexpr (std::is_same_v<W, WindowManager>) return c.windows();
  else return c.page_windows();
}

// Runs a label-only operation whose Status becomes a null answer or the error.
template <class W>
void window_status(PageCall& c, Status (W::*method)(std::string_view)) {
  on_window(c, [&](const std::string& label) { c.answer((target<W>(c).*method)(label)); });
}

// All is_* queries share one PageWindows method, chosen by the Query value, and answer a boolean.
void window_query(PageCall& c, PageWindows::Query what) {
  on_window(c, [&](const std::string& label) {
    c.answer(map_result(c.page_windows().query(label, what), [](bool b) { return Json(b); }));
  });
}

// Needs both a label and a boolean "value"; a missing label is reported before the value is read.
void window_flag(PageCall& c, Status (WindowManager::*method)(std::string_view, bool)) {
  on_window(c, [&](const std::string& label) {
    auto value = c.boolean("value");
    if (!value) return c.answer(fail(value.error()));
    c.answer((c.windows().*method)(label, *value));
  });
}

// Rounds, then clamps into the int32 range, so the int32_t cast that follows cannot overflow. For
// example -3.5 rounds to -4, 1e12 becomes 2147483647, and NaN becomes 0.
int64_t clamp_to_i32(double v) {
  if (std::isnan(v)) return 0;
  return int64_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// "value" must be an object with numeric x and y. When both are bad, only x's error is reported.
void set_position(PageCall& c) {
  on_window(c, [&](const std::string& label) {
    const Json* value = c.find("value");
    if (!value || !value->is_object()) return c.answer(fail(c.bad("value", "an object {x, y}")));
    auto x = c.number_in(*value, "x", "value");
    auto y = c.number_in(*value, "y", "value");
    if (!x || !y) return c.answer(fail(!x ? x.error() : y.error()));
    c.answer(c.windows().set_position(label, int32_t(clamp_to_i32(*x)), int32_t(clamp_to_i32(*y))));
  });
}

// "value" must be an object with numeric width and height. Its bounds are checked before rounding,
// so 0.6 is refused while 1.4 is accepted and rounds to 1.
void set_size(PageCall& c) {
  on_window(c, [&](const std::string& label) {
    const Json* value = c.find("value");
    if (!value || !value->is_object()) return c.answer(fail(c.bad("value", "an object {width, height}")));
    auto w = c.number_in(*value, "width", "value");
    auto h = c.number_in(*value, "height", "value");
    if (!w || !h) return c.answer(fail(!w ? w.error() : h.error()));
    // X holds no window wider or higher than 32767; a page asked for one
    // that big took the web process down with it.
    constexpr double kLargest = 32767;
    // The test is written as a negated conjunction so that NaN, which fails every comparison, is
    // refused as well.
    if (!(*w >= 1 && *h >= 1 && *w <= kLargest && *h <= kLargest))
      return c.answer(fail(c.bad("value", "a size of at least 1 x 1 and at most 32767 x 32767")));
    // lround of a value already kept within 1..32767 always fits uint32_t.
    c.answer(c.windows().set_size(label, uint32_t(std::lround(*w)), uint32_t(std::lround(*h))));
  });
}

// Positions are read only through PageWindows and answered as {x, y}.
void window_position(PageCall& c, Result<PhysicalPosition> (PageWindows::*method)(std::string_view)) {
  on_window(c, [&](const std::string& label) {
    c.answer(map_result((c.page_windows().*method)(label), [](PhysicalPosition p) { return position_json(p.x, p.y); }));
  });
}

// Sizes are read through whichever interface the method pointer belongs to and answered as {width,
// height}.
template <class W>
void window_size(PageCall& c, Result<PhysicalSize> (W::*method)(std::string_view)) {
  on_window(c, [&](const std::string& label) {
    c.answer(map_result((target<W>(c).*method)(label), [](PhysicalSize s) { return size_json(s.width, s.height); }));
  });
}

// The table is a function-local static, built once on first use. Its string_view keys point at
// string literals, so they stay valid for the whole run.
const std::map<std::string_view, Op>& window_ops() {
  using Q = PageWindows::Query;
  static const std::map<std::string_view, Op> ops = {
      {"get_all_windows", [](PageCall& c) { c.answer(Json(c.page_windows().labels())); }},
      {"show", [](PageCall& c) { window_status(c, &WindowManager::show); }},
      {"hide", [](PageCall& c) { window_status(c, &WindowManager::hide); }},
      {"close", [](PageCall& c) { window_status(c, &PageWindows::close); }},
      {"set_focus", [](PageCall& c) { window_status(c, &WindowManager::set_focus); }},
      {"internal_toggle_maximize", [](PageCall& c) { window_status(c, &PageWindows::toggle_maximize); }},
      {"start_dragging", [](PageCall& c) { window_status(c, &PageWindows::start_dragging); }},
      {"set_always_on_top", [](PageCall& c) { window_flag(c, &WindowManager::set_always_on_top); }},
      {"set_ignore_cursor_events", [](PageCall& c) { window_flag(c, &WindowManager::set_ignore_cursor_events); }},
      {"set_position", set_position},
      {"set_size", set_size},
      {"inner_position", [](PageCall& c) { window_position(c, &PageWindows::inner_position); }},
      {"outer_position", [](PageCall& c) { window_position(c, &PageWindows::outer_position); }},
      {"inner_size", [](PageCall& c) { window_size(c, &WindowManager::inner_size); }},
      {"outer_size", [](PageCall& c) { window_size(c, &PageWindows::outer_size); }},
      {"scale_factor",
       [](PageCall& c) {
         on_window(c, [&](const std::string& label) {
           c.answer(map_result(c.windows().scale_factor(label), [](double f) { return Json(f); }));
         });
       }},
      {"is_visible",
       [](PageCall& c) {
         on_window(c, [&](const std::string& label) {
           c.answer(map_result(c.windows().is_visible(label), [](bool b) { return Json(b); }));
         });
       }},
      {"is_always_on_top", [](PageCall& c) { window_query(c, Q::AlwaysOnTop); }},
      {"is_closable", [](PageCall& c) { window_query(c, Q::Closable); }},
      {"is_decorated", [](PageCall& c) { window_query(c, Q::Decorated); }},
      {"is_enabled", [](PageCall& c) { window_query(c, Q::Enabled); }},
      {"is_focused", [](PageCall& c) { window_query(c, Q::Focused); }},
      {"is_fullscreen", [](PageCall& c) { window_query(c, Q::Fullscreen); }},
      {"is_maximizable", [](PageCall& c) { window_query(c, Q::Maximizable); }},
      {"is_maximized", [](PageCall& c) { window_query(c, Q::Maximized); }},
      {"is_minimizable", [](PageCall& c) { window_query(c, Q::Minimizable); }},
      {"is_minimized", [](PageCall& c) { window_query(c, Q::Minimized); }},
      {"is_resizable", [](PageCall& c) { window_query(c, Q::Resizable); }},
      {"title",
       [](PageCall& c) {
         on_window(c, [&](const std::string& label) {
           c.answer(map_result(c.page_windows().title(label), [](const std::string& t) { return Json(t); }));
         });
       }},
      {"theme",
       [](PageCall& c) {
         on_window(c, [&](const std::string& label) {
           // The label only has to name an existing window: the theme comes from PageWindows
           // without a label, so every window reports the same theme.
           if (!c.windows().get_by_label(label)) return c.answer(fail("window not found: " + label));
           c.answer(Json(c.page_windows().theme()));
         });
       }},
      {"current_monitor",
       [](PageCall& c) {
         on_window(c, [&](const std::string& label) {
           c.answer(map_result(c.windows().current_monitor(label), optional_monitor_json));
         });
       }},
      {"primary_monitor",
       [](PageCall& c) { c.answer(map_result(c.windows().primary_monitor(), optional_monitor_json)); }},
      {"available_monitors",
       [](PageCall& c) {
         c.answer(map_result(c.windows().available_monitors(), [](const std::vector<Monitor>& all) {
           Json list = Json::array();
           for (const auto& m : all) list.push_back(monitor_json(m));
           return list;
         }));
       }},
      {"monitor_from_point",
       [](PageCall& c) {
         // Unlike set_position, x and y sit directly in the arguments, so their errors read
         // "args.x" and "args.y".
         auto x = c.number_in(c.args(), "x", "args");
         auto y = c.number_in(c.args(), "y", "args");
         if (!x || !y) return c.answer(fail(!x ? x.error() : y.error()));
         c.answer(map_result(c.page_windows().monitor_from_point(*x, *y), optional_monitor_json));
       }},
      {"cursor_position",
       [](PageCall& c) {
         // The pointer position is global; no label is read.
         c.answer(map_result(c.windows().cursor_position(),
                             [](PointerPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }));
       }},
      // Mobile scene and activity handles do not exist on a desktop.
      {"activity_name", [](PageCall& c) { c.unsupported(); }},
      {"scene_identifier", [](PageCall& c) { c.unsupported(); }},
  };
  return ops;
}

// ---- webview --------------------------------------------------------------

const std::map<std::string_view, Op>& webview_ops() {
  // Each window is listed as one web view whose label matches its window's label.
  static const std::map<std::string_view, Op> ops = {
      {"get_all_webviews",
       [](PageCall& c) {
         Json list = Json::array();
         for (const auto& label : c.page_windows().labels()) list.push_back(Json{{"label", label}, {"windowLabel", label}});
         c.answer(list);
       }},
      // Each view fills its window.
      {"webview_position",
       [](PageCall& c) {
         // After checking that the window exists, the position is always (0, 0), because the view
         // starts at its window's corner.
         on_window(c, [&](const std::string& label) {
           if (!c.windows().get_by_label(label)) return c.answer(fail("window not found: " + label));
           c.answer(position_json(0, 0));
         });
       }},
      {"webview_size", [](PageCall& c) { window_size(c, &WindowManager::inner_size); }},
      {"internal_toggle_devtools", [](PageCall& c) { c.unsupported(); }},
  };
  return ops;
}

// ---- event ----------------------------------------------------------------

Result<std::string> event_name(PageCall& c) {
  // The name is required and must pass check_event_name; a failure quotes the rejected name.
  auto name = c.text("event");
  if (!name) return name;
  if (!check_event_name(*name)) return fail("invalid event name: " + *name);
  return name;
}

// Listen and unlisten therefore answer null once the name is valid, and they record nothing here.
const std::map<std::string_view, Op>& event_ops() {
  // Delivery uses the page's own listener map; these calls only pass the check.
  static const std::map<std::string_view, Op> ops = {
      {"listen",
       [](PageCall& c) {
         auto name = event_name(c);
         c.answer(name ? Result<Json>(Json(nullptr)) : fail(name.error()));
       }},
      {"unlisten",
       [](PageCall& c) {
         auto name = event_name(c);
         c.answer(name ? Result<Json>(Json(nullptr)) : fail(name.error()));
       }},
      {"emit",
       [](PageCall& c) {
         auto name = event_name(c);
         if (!name) return c.answer(fail(name.error()));
         const Json* payload = c.find("payload");
         // A missing or null payload is sent as JSON null.
         c.answer(c.app.bridge().emit_all(*name, payload ? *payload : Json(nullptr)));
       }},
      {"emit_to",
       [](PageCall& c) {
         // The target may be a plain label string or an object whose "label" is a string; any
         // other shape fails before anything is sent.
         auto name = event_name(c);
         if (!name) return c.answer(fail(name.error()));
         const Json* target = c.find("target");
         std::string label;
         if (target && target->is_string()) label = target->get<std::string>();
         else if (target && target->is_object() && target->contains("label") && (*target)["label"].is_string())
           label = (*target)["label"].get<std::string>();
         else return c.answer(fail(c.bad("target", "a window label")));
         const Json* payload = c.find("payload");
         c.answer(c.app.bridge().emit_to(label, *name, payload ? *payload : Json(nullptr)));
       }},
  };
  return ops;
}

// ---- app ------------------------------------------------------------------

std::string version_text(const SemVer& v) {
  // For example, major 1, minor 2, patch 3, pre-release "beta.1" and build "7" give
  // "1.2.3-beta.1+7"; each suffix and its separator appear only when it is non-empty.
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// Every value comes from the application context or the bridge, so these answers do not change
// while the program runs.
const std::map<std::string_view, Op>& app_ops() {
  static const std::map<std::string_view, Op> ops = {
      {"name", [](PageCall& c) { c.answer(Json(c.context().product_name)); }},
      {"version", [](PageCall& c) { c.answer(Json(version_text(c.context().version))); }},
      {"identifier", [](PageCall& c) { c.answer(Json(c.context().identifier)); }},
      // The web view platform the pages run on.
      {"platform_version", [](PageCall& c) { c.answer(Json(c.app.bridge().web_view_version())); }},
      // Started from the build folder or an installed tree, not from a package format.
      {"bundle_type", [](PageCall& c) { c.answer(Json(nullptr)); }},
      {"supports_multiple_windows", [](PageCall& c) { c.answer(Json(true)); }},
      // This platform raises no application-level events, so a listener never hears one.
      {"register_listener",
       [](PageCall& c) {
         // As with the event group, only the name is checked and nothing is registered.
         auto name = event_name(c);
         c.answer(name ? Result<Json>(Json(nullptr)) : fail(name.error()));
       }},
      {"remove_listener",
       [](PageCall& c) {
         auto name = event_name(c);
         c.answer(name ? Result<Json>(Json(nullptr)) : fail(name.error()));
       }},
  };
  return ops;
}

// ---- path -----------------------------------------------------------------

Result<Json> path_text(const fs::path& p) { return Json(to_string_lossy(p)); }

// Each operation here works on path text only, apart from resolve, which reads the working folder,
// and resolve_directory, which reads the configured base folders.
const std::map<std::string_view, Op>& path_ops() {
  static const std::map<std::string_view, Op> ops = {
      {"normalize",
       [](PageCall& c) {
         auto p = c.text("path");
         c.answer(p ? Result<Json>(Json(normalize_path(*p))) : fail(p.error()));
       }},
      {"join",
       [](PageCall& c) {
         // "paths" is required; empty strings in it are skipped by join_paths.
         auto parts = c.texts("paths", true);
         c.answer(parts ? Result<Json>(Json(join_paths(*parts))) : fail(parts.error()));
       }},
      {"resolve",
       [](PageCall& c) {
         // The current working folder is put first. For example, a working folder /home/u with
         // ["a", "../b"] gives /home/u/b. Because appending an absolute path to
         // std::filesystem::path replaces it, ["/etc", "x"] gives /etc/x.
         auto parts = c.texts("paths", true);
         if (!parts) return c.answer(fail(parts.error()));
         std::error_code ec;
         auto cwd = fs::current_path(ec);
         if (ec) return c.answer(fail("no working folder: " + os_error_text(ec.value())));
         std::vector<std::string> all{cwd.string()};
         all.insert(all.end(), parts->begin(), parts->end());
         c.answer(Json(join_paths(all)));
       }},
      {"dirname",
       [](PageCall& c) {
         auto p = c.text("path");
         if (!p) return c.answer(fail(p.error()));
         // Normalizing first drops a trailing slash, so "a/b/" gives "a". A bare name such as
         // "file.txt" has an empty parent and fails.
         fs::path parent = fs::path(normalize_path(*p)).parent_path();
         if (parent.empty()) return c.answer(fail("the path " + *p + " has no parent folder"));
         c.answer(path_text(parent));
       }},
      {"basename",
       [](PageCall& c) {
         auto p = c.text("path");
         auto ext = c.optional_text("ext");
         if (!p || !ext) return c.answer(fail(!p ? p.error() : ext.error()));
         // The path is normalized first, so "a/b/" gives "b". The names "", "/" and ".." count as
         // having no file name.
         std::string name = fs::path(normalize_path(*p)).filename().string();
         if (name.empty() || name == "/" || name == "..") return c.answer(fail("the path " + *p + " has no file name"));
         // The suffix is removed only when the name is longer than it: "x.txt" with ".txt" gives
         // "x", but ".txt" stays ".txt".
         if (*ext && name.size() > (*ext)->size() && name.ends_with(**ext)) name.resize(name.size() - (*ext)->size());
         c.answer(Json(name));
       }},
      {"extname",
       [](PageCall& c) {
         auto p = c.text("path");
         if (!p) return c.answer(fail(p.error()));
         // The path is not normalized here. extension() keeps the dot, so a result shorter than 2
         // means none at all or a bare dot: "a.tar.gz" gives "gz", while "file." fails.
         std::string ext = fs::path(*p).extension().string();
         if (ext.size() < 2) return c.answer(fail("the path " + *p + " has no extension"));
         c.answer(Json(ext.substr(1)));
       }},
      {"is_absolute",
       [](PageCall& c) {
         auto p = c.text("path");
         // Looks only at the text; nothing on disk is read.
         c.answer(p ? Result<Json>(Json(fs::path(*p).is_absolute())) : fail(p.error()));
       }},
      {"resolve_directory",
       [](PageCall& c) {
         // "directory" names a base folder and "path" is optional. Without it the base folder
         // itself is normalized and answered; with it the two are joined.
         auto dir = c.text("directory");
         auto rest = c.optional_text("path");
         if (!dir || !rest) return c.answer(fail(!dir ? dir.error() : rest.error()));
         auto base = base_directory(*dir, c.context().identifier, c.app.files().base_folders());
         if (!base) return c.answer(fail(base.error()));
         c.answer(Json(*rest ? join_paths({base->string(), **rest}) : normalize_path(base->string())));
       }},
  };
  return ops;
}

// ---- resources, store -------------------------------------------------------

std::map<std::string, std::shared_ptr<JsonStore>>& page_stores(PageCall& c) { return c.page_stores(); }

// Runs `f(store, rid)` for an operation on a store the page has loaded.
template <class F>
void on_store(PageCall& c, F&& f) {
  // The rid is looked up only among the stores this window loaded, so a store loaded by another
  // window fails here even when it is open.
  auto rid = c.text("rid");
  if (!rid) return c.answer(fail(rid.error()));
  auto& stores = page_stores(c);
  auto it = stores.find(*rid);
  if (it == stores.end()) return c.answer(fail("store " + *rid + " is not loaded by this page"));
  f(*it->second, *rid);
}

template <class F>
void on_store_key(PageCall& c, F&& f) {
  // Both the rid and the key are required; the rid is checked first.
  on_store(c, [&](JsonStore& store, const std::string&) {
    auto key = c.text("key");
    if (!key) return c.answer(fail(key.error()));
    f(store, *key);
  });
}

// Each store is registered under its file name in the calling window's map, and that name is also
// the rid the page gets back.
const std::map<std::string_view, Op>& store_ops() {
  static const std::map<std::string_view, Op> ops = {
      // The store's id is its file name: every page and the native side share one store per file.
      {"load",
       [](PageCall& c) {
         // The name is validated before the settings service loads anything. Loading the same name
         // again replaces the window's entry with what load returns.
         auto path = c.text("path");
         if (!path) return c.answer(fail(path.error()));
         if (!valid_store_name(*path)) return c.answer(fail(invalid_store_name_text(*path)));
         auto store = c.app.settings().load(*path);
         if (!store) return c.answer(fail(store.error()));
         page_stores(c)[*path] = *store;
         c.answer(Json(*path));
       }},
      {"get_store",
       [](PageCall& c) {
         auto path = c.text("path");
         if (!path) return c.answer(fail(path.error()));
         // Only stores the app already has are found. A missing one answers null rather than
         // failing; a found one is registered for this window just as load would.
         auto store = c.app.settings().find(*path);
         if (!store) return c.answer(Json(nullptr));
         page_stores(c)[*path] = store;
         c.answer(Json(*path));
       }},
      {"get",
       [](PageCall& c) {
         on_store_key(c, [&](JsonStore& store, const std::string& key) {
           // The [value, found] pair lets the page tell a stored null from a missing key.
           auto value = store.get(key);
           c.answer(value ? Json::array({*value, true}) : Json::array({nullptr, false}));
         });
       }},
      {"set",
       [](PageCall& c) {
         on_store_key(c, [&](JsonStore& store, const std::string& key) {
           // This reads the arguments directly rather than through find, so an explicit null is
           // stored; only a missing "value" fails.
           auto it = c.args().find("value");
           if (it == c.args().end()) return c.answer(fail(c.bad("value", "given")));
           store.set(key, *it);
           c.answer(Json(nullptr));
         });
       }},
      {"has",
       [](PageCall& c) {
         on_store_key(c, [&](JsonStore& store, const std::string& key) { c.answer(Json(store.has(key))); });
       }},
      {"delete",
       [](PageCall& c) {
         on_store_key(c, [&](JsonStore& store, const std::string& key) { c.answer(Json(store.remove(key))); });
       }},
      {"clear",
       [](PageCall& c) {
         on_store(c, [&](JsonStore& store, const std::string&) {
           store.clear();
           c.answer(Json(nullptr));
         });
       }},
      // There are no default values to go back to, so a reset empties the store.
      {"reset",
       [](PageCall& c) {
         on_store(c, [&](JsonStore& store, const std::string&) {
           store.clear();
           c.answer(Json(nullptr));
         });
       }},
      {"reload",
       [](PageCall& c) {
         // The settings service reloads by name, which works because the rid is the store's file
         // name.
         on_store(c, [&](JsonStore&, const std::string& rid) { c.answer(c.app.settings().reload(rid)); });
       }},
      {"save", [](PageCall& c) { on_store(c, [&](JsonStore& store, const std::string&) { c.answer(store.save()); }); }},
      {"keys", [](PageCall& c) { on_store(c, [&](JsonStore& store, const std::string&) { c.answer(Json(store.keys())); }); }},
      {"values",
       [](PageCall& c) {
         on_store(c, [&](JsonStore& store, const std::string&) {
           // Only the values are kept, in the order that entries() iterates them.
           Json all = store.entries(), list = Json::array();
           for (auto& [key, value] : all.items()) list.push_back(value);
           c.answer(list);
         });
       }},
      {"entries",
       [](PageCall& c) {
         // Each entry becomes a [key, value] pair.
         on_store(c, [&](JsonStore& store, const std::string&) {
           Json all = store.entries(), list = Json::array();
           for (auto& [key, value] : all.items()) list.push_back(Json::array({key, value}));
           c.answer(list);
         });
       }},
      {"length",
       [](PageCall& c) { on_store(c, [&](JsonStore& store, const std::string&) { c.answer(Json(store.length())); }); }},
  };
  return ops;
}

// Closing only forgets the rid in this window's map. An unknown rid, including one closed twice,
// answers "not found".
const std::map<std::string_view, Op>& resources_ops() {
  static const std::map<std::string_view, Op> ops = {
      // The only resources handed to pages are loaded stores; the store itself stays open.
      {"close",
       [](PageCall& c) {
         auto rid = c.text("rid");
         if (!rid) return c.answer(fail(rid.error()));
         if (page_stores(c).erase(*rid) == 0) return c.answer(fail("resource " + *rid + " not found"));
         c.answer(Json(nullptr));
       }},
  };
  return ops;
}

// ---- dialog, autostart ------------------------------------------------------

Result<SaveDialogOptions> save_options(PageCall& c) {
  // The dialog's parent is always the calling window. Without "options" the defaults are used;
  // null counts as absent.
  SaveDialogOptions options;
  options.parent_label = c.request.window_label;
  const Json* given = c.find("options");
  if (!given) return options;
  if (!given->is_object()) return fail(c.bad("options", "an object"));
  // Differs from PageCall::optional_text in two ways: it reads inside the options object, and its
  // errors carry the "options." prefix.
  auto optional_text = [&](const char* key) -> Result<std::optional<std::string>> {
    auto it = given->find(key);
    if (it == given->end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(c.bad(std::string("options.") + key, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  };
  auto title = optional_text("title");
  auto default_path = optional_text("defaultPath");
  if (!title || !default_path) return fail(!title ? title.error() : default_path.error());
  options.title = *title;
  options.default_path = *default_path;
  // Missing or null filters mean none. Each entry must have a string name and an array of string
  // extensions, and one bad entry fails the whole dialog before it opens.
  if (auto filters = given->find("filters"); filters != given->end() && !filters->is_null()) {
    if (!filters->is_array()) return fail(c.bad("options.filters", "a list of {name, extensions}"));
    for (const auto& f : *filters) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        return fail(c.bad("options.filters", "a list of {name, extensions}"));
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return fail(c.bad("options.filters", "a list of {name, extensions}"));
        filter.extensions.push_back(e.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

const std::map<std::string_view, Op>& dialog_ops() {
  static const std::map<std::string_view, Op> ops = {
      {"save",
       [](PageCall& c) {
         auto options = save_options(c);
         if (!options) return c.answer(fail(options.error()));
         // The dialog answers later, from the main loop.
         auto request = std::make_shared<Request>(std::move(c.request));
         c.app.platform().dialogs().save(std::move(*options), [request](std::optional<std::string> path) {
           // A dialog that ends without a path answers null.
           request->respond(path ? Json(*path) : Json(nullptr));
         });
       }},
      {"open", [](PageCall& c) { c.unsupported(); }},
      {"message", [](PageCall& c) { c.unsupported(); }},
  };
  return ops;
}

// Each operation forwards to the platform's autostart service; failures reach the page as error
// text.
const std::map<std::string_view, Op>& autostart_ops() {
  static const std::map<std::string_view, Op> ops = {
      {"enable", [](PageCall& c) { c.answer(c.app.platform().autostart().enable()); }},
      {"disable", [](PageCall& c) { c.answer(c.app.platform().autostart().disable()); }},
      {"is_enabled",
       [](PageCall& c) {
         c.answer(map_result(c.app.platform().autostart().is_enabled(), [](bool b) { return Json(b); }));
       }},
  };
  return ops;
}

// ---- opener, fs, shell: each within its scope ---------------------------------

const Scope& scope_or_empty(const Scope* scope) {
  // A function-local static default Scope stands in when no scope is configured, so the scope
  // checks always get a Scope to test against.
  static const Scope empty;
  return scope ? *scope : empty;
}

const std::map<std::string_view, Op>& opener_ops() {
  static const std::map<std::string_view, Op> ops = {
      {"open_url",
       [](PageCall& c) {
         // "with" must be absent, and the URL must pass the opener's scope before the platform
         // opener is called.
         auto url = c.text("url");
         auto with = c.optional_text("with");
         if (!url || !with) return c.answer(fail(!url ? url.error() : with.error()));
         if (*with) return c.answer(fail("opening with a chosen program is not supported on this platform"));
         if (!scope_allows_url(scope_or_empty(service_scope(c.context().capability, "opener")), *url))
           return c.answer(fail("the opener's scope does not allow opening " + *url));
         c.answer(c.app.platform().opener().open(*url));
       }},
      {"reveal_item_in_dir",
       [](PageCall& c) {
         // The scope is checked first, so a refused path gets a scope error and an allowed path
         // then gets the "not supported" answer.
         auto path = c.text("path");
         if (!path) return c.answer(fail(path.error()));
         if (!scope_allows_path(scope_or_empty(service_scope(c.context().capability, "opener")), *path))
           return c.answer(fail("the opener's scope does not allow revealing " + *path));
         c.unsupported();
       }},
  };
  return ops;
}

// The file-access scope opens no path; every operation is checked against it first.
void file_access(PageCall& c) {
  // Every fs operation comes here by name from run. read_text_file_lines_next takes no path, so it
  // gets its own message.
  const Json* path = c.find("path");
  if (!path) {
    if (c.operation == "read_text_file_lines_next") return c.answer(fail("no file is open for reading lines"));
    return c.answer(fail(c.bad("path", "a string")));
  }
  // A non-string path is checked and reported as its JSON text.
  std::string text = path->is_string() ? path->get<std::string>() : path->dump();
  if (!scope_allows_path(scope_or_empty(service_scope(c.context().capability, "fs")), text))
    return c.answer(fail("forbidden path: " + text + " (the file-access scope allows no path)"));
  // A path that passes the scope still gets the "not supported" answer.
  c.unsupported();
}

// A coroutine that owns the request by value, so it can answer after shell_execute returns.
// "signal" is always null, "code" is null when there is no exit code, and both output streams are
// decoded as lossy UTF-8.
asio::awaitable<void> execute_task(SidecarProcess& runner, SidecarCommand command, Request request) {
  auto output = co_await collect_output(runner, command);
  if (!output) {
    request.respond(fail(output.error()));
    co_return;
  }
  request.respond(Json{{"code", output->code ? Json(*output->code) : Json(nullptr)},
                       {"signal", nullptr},
                       {"stdout", utf8_lossy(output->stdout_bytes)},
                       {"stderr", utf8_lossy(output->stderr_bytes)}});
}

void shell_execute(PageCall& c) {
  // "args" is optional and defaults to an empty list. The sidecar flag is true only when
  // options.sidecar is boolean true; any other value counts as false.
  auto program = c.text("program");
  auto arguments = c.texts("args", false);
  if (!program || !arguments) return c.answer(fail(!program ? program.error() : arguments.error()));
  bool sidecar = false;
  if (const Json* options = c.find("options")) {
    if (!options->is_object()) return c.answer(fail(c.bad("options", "an object")));
    auto it = options->find("sidecar");
    sidecar = it != options->end() && it->is_boolean() && it->get<bool>();
  }
  // With no command scope for this grant the program is refused outright, without any further
  // check.
  const Scope* scope = command_scope(c.context().capability, c.grant);
  if (!scope || !scope_allows_sidecar(*scope, *program, sidecar, *arguments))
    return c.answer(fail("program " + *program + " is not allowed by the shell scope"));
  // A sidecar is named as the bundle lists it ("binaries/ffmpeg") and found beside the executable.
  auto command = c.app.processes().command(fs::path(*program).filename().string());
  if (!command) return c.answer(fail(command.error()));
  command->args(std::move(*arguments));
  // The request is moved into the task, which answers it. The PageCall's request is moved-from
  // after this line.
  c.app.tasks().spawn(execute_task(c.app.processes(), std::move(*command), std::move(c.request)));
}

// ---- Groups -----------------------------------------------------------------

struct GroupEntry {
  // Matched against the group part of the command.
  std::string_view name;
  std::optional<Service> service;  // registered by the program; none: always there
  // Getter for the group's operation table; a null result means the whole group answers "not
  // supported".
  const std::map<std::string_view, Op>* (*ops)();
};

// For groups whose every operation answers "not supported"; fs and shell are handled in run before
// their table is asked for.
const std::map<std::string_view, Op>* unsupported_group() {
  return nullptr;
}

// Group names are unique, so the lookup in run finds at most one entry.
const GroupEntry kGroupTable[] = {
    {"window", std::nullopt, [] { return &window_ops(); }},
    {"webview", std::nullopt, [] { return &webview_ops(); }},
    {"event", std::nullopt, [] { return &event_ops(); }},
    {"app", std::nullopt, [] { return &app_ops(); }},
    {"path", std::nullopt, [] { return &path_ops(); }},
    {"resources", std::nullopt, [] { return &resources_ops(); }},
    {"store", Service::SettingsStore, [] { return &store_ops(); }},
    {"dialog", Service::Dialog, [] { return &dialog_ops(); }},
    {"autostart", Service::Autostart, [] { return &autostart_ops(); }},
    {"opener", Service::LinkOpener, [] { return &opener_ops(); }},
    {"fs", Service::FileAccess, unsupported_group},
    {"shell", Service::ProcessRunner, unsupported_group},
    // Menus, tray icons, images and notifications for pages are not provided here.
    {"menu", std::nullopt, unsupported_group},
    {"tray", std::nullopt, unsupported_group},
    {"image", std::nullopt, unsupported_group},
    {"notification", Service::Notifications, unsupported_group},
};

}  // namespace

// Returns false when the command is not handled here: no operation name, an unknown group, a
// service that is not enabled, or an unknown operation. It returns true once the request has been
// answered or handed to code that will answer it.
bool PageOperations::run(App& app, Request& request, const CapabilityGrant& grant) {
  auto name = split_operation(request.command);
  if (!name || name->operation.empty()) return false;
  const GroupEntry* group = nullptr;
  // The loop does not stop early; with unique names the last match is the only one.
  for (const auto& g : kGroupTable)
    if (g.name == name->group) group = &g;
  if (!group) return false;
  // A disabled service is treated exactly like an unknown group.
  if (group->service && !enabled_.contains(*group->service)) return false;

  PageCall call{*this, app, request, grant, name->group, name->operation};
  // Every fs operation, whatever its name, goes to the single file_access check.
  if (group->name == "fs") {
    file_access(call);
    return true;
  }
  if (group->name == "shell") {
    // Only "execute" is known in the shell group; any other operation returns false.
    if (name->operation != "execute") return false;
    shell_execute(call);
    return true;
  }
  const auto* ops = group->ops();
  if (!ops) {
    call.unsupported();
    return true;
  }
  auto it = ops->find(name->operation);
  // An unknown operation in a known group returns false, leaving the command to the caller.
  if (it == ops->end()) return false;
  it->second(call);
  return true;
}

// ---- Path utilities -----------------------------------------------------------

std::string normalize_path(std::string_view path) {
  // Empty input gives "."; lexical normalization then drops trailing slashes, keeping a lone "/".
  // For example "a/./b/../c/" gives "a/c".
  if (path.empty()) return ".";
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

// Empty parts are skipped, so a list of only empty strings joins to "" and normalizes to ".".
std::string join_paths(const std::vector<std::string>& parts) {
  fs::path joined;
  for (const auto& part : parts)
    if (!part.empty()) joined /= part;
  return normalize_path(joined.string());
}

// Maps a base folder id to a path. App-specific ids append the app identifier: with config
// /home/u/.config and identifier org.x, "appConfig" gives /home/u/.config/org.x, and "appLog" is
// data/identifier/logs. "executable" and "resource" both give the executable's folder, and an
// unknown id fails.
Result<fs::path> base_directory(std::string_view id, const std::string& identifier, const BaseFolders& folders) {
  auto named = [](const std::optional<fs::path>& folder) -> Result<fs::path> {
    // Only these user folders are optional; an unset one fails rather than giving an empty path.
    if (!folder) return fail("the folder is not configured for this user");
    return *folder;
  };
  if (id == "home") return folders.home;
  if (id == "config") return folders.config;
  if (id == "data" || id == "localData") return folders.data;
  if (id == "cache") return folders.cache;
  if (id == "runtime") return folders.runtime;
  if (id == "temp") return folders.temp;
  if (id == "appConfig") return folders.config / identifier;
  if (id == "appData" || id == "appLocalData") return folders.data / identifier;
  if (id == "appCache") return folders.cache / identifier;
  if (id == "appLog") return folders.data / identifier / "logs";
  if (id == "desktop") return named(folders.desktop);
  if (id == "document") return named(folders.documents);
  if (id == "download") return named(folders.downloads);
  if (id == "picture") return named(folders.pictures);
  if (id == "video") return named(folders.videos);
  if (id == "audio") return named(folders.music);
  if (id == "public") return named(folders.public_share);
  if (id == "template") return named(folders.templates);
  if (id == "executable" || id == "resource") return folders.executable;
  return fail("unknown base folder: " + std::string(id));
}

}  // namespace vellumin
