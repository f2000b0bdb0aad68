/*
 * In-memory doubles of every platform service for tests, all backed by one MemoryPlatform whose
 * public fields they read and write. Each service call goes first through record(), which logs an
 * entry such as "windows.show overlay" and may return a failure that fail() planted for that
 * operation, so tests can both check the order of calls and make any call fail. Work queued for
 * the main loop runs only when run_main_loop drains it, which press, click_tray, call, post,
 * close_by_user and ask_to_quit do after acting. app() builds an App from test_context() lazily,
 * whereas the runtime's run() installs the one the builder describes.
 */
#include "platform/memory/memory_platform.hpp"

#include <algorithm>
#include <chrono>
#include <future>

namespace vellumin {

namespace fs = std::filesystem;

// Mirrors the shipped context: four windows of which only "main" starts visible, a 16x16 icon, and
// the capability grant, taken with value() so that a grant that cannot be built throws instead of
// yielding a context without one.
ApplicationContext test_context() {
  ApplicationContext context;
  context.product_name = "Vellumin";
  context.version = SemVer{2, 0, 0, {}, {}};
  context.identifier = "org.vellumin.app";
  context.package = PackageInfo{"Vellumin", context.version, "Vellumin developers",
                                "Vellumin - Professional Screenshot, Annotation & Screen Recording Tool",
                                "vellumin"};
  auto window = [](std::string label, std::string title, bool visible) {
    WindowDefinition def;
    def.label = std::move(label);
    def.title = std::move(title);
    def.url = "index.html";
    def.visible = visible;
    return def;
  };
  context.windows = {window("main", "Vellumin", true), window("overlay", "Vellumin Overlay", false),
                     window("settings", "Vellumin Settings", false),
                     window("recorder", "Vellumin Recorder", false)};
  // 16 * 16 pixels * 4 bytes = 1024 bytes, all 0xff: an opaque white icon.
  Icon icon{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0xff)};
  context.default_window_icon = icon;
  context.capability = build_capability_grant().value();
  return context;
}

namespace {

std::string json_text(const Json& value) { return value.dump(); }

// Runs the start-up steps in the desktop order (services, then windows, then the quit hook, then
// setup) and returns instead of entering an event loop.
class MemoryRuntime final : public AppRuntime {
 public:
  explicit MemoryRuntime(MemoryPlatform& p) : p_(p) {}

  // Start-up as the desktop platform does it, without an event loop: the
  // test drives the application afterwards through the platform.
  int run(AppBuilder builder, ApplicationContext context) override {
    (void)p_.record("runtime.run");
    // install discards any App from an earlier run or from app() before this one is built.
    App& app_ref = p_.install(std::make_unique<StateRegistry>(std::move(builder.states)),
                              std::make_unique<ApplicationContext>(std::move(context)),
                              std::move(builder.on_page_message));

    // Services start in the builder's order; a failure planted for "runtime.start" makes fatal
    // throw FatalStop here.
    for (Service service : builder.services) {
      if (auto started = p_.record("runtime.start " + std::string(service_name(service))); !started)
        fatal("error while running Vellumin: " + started.error());
      if (service == Service::SingleInstance) {
        auto on_second = builder.on_second_instance;
        // The callback captures the App by reference; it stays valid because the platform owns it
        // until the next install.
        auto first = p_.single_instance().acquire(
            [&app_ref, on_second](std::vector<std::string> args, std::string cwd) {
              if (on_second) on_second(app_ref, std::move(args), std::move(cwd));
            });
        if (!first) fatal("error while running Vellumin: " + first.error());
        // A second instance leaves run with 0 before any window is made or setup runs, as a real
        // second launch would.
        if (!*first) return 0;
      }
    }
    // Windows come from the installed context; a label that already exists only has its visibility
    // reset.
    for (const auto& def : app_ref.context().windows) {
      if (auto created = p_.record("runtime.create_window " + def.label); !created)
        fatal("Failed to setup app: " + created.error());
      p_.add_window(def);
    }
    // Without an on_quit handler a quit request ends the run by recording an exit with code 0.
    p_.set_quit_request([&app_ref, on_quit = builder.on_quit_request, this] {
      if (on_quit) on_quit(app_ref);
      else exit(0);
    });
    if (builder.setup) {
      if (auto ok = builder.setup(app_ref); !ok) fatal("Failed to setup app: " + ok.error());
    }
    // An exit(code) called during setup decides what run returns; otherwise it is 0.
    return p_.exit_code.value_or(0);
  }

  void exit(int code) override {
    (void)p_.record("runtime.exit " + std::to_string(code));
    // Only stored: nothing stops, and run or the test reads exit_code afterwards.
    p_.exit_code = code;
  }

  [[noreturn]] void fatal(const std::string& message) override {
    (void)p_.record("runtime.fatal " + message);
    // Throws instead of ending the process, so a test can catch FatalStop and inspect the calls
    // logged before it.
    throw FatalStop(message);
  }

  void run_on_main_loop(std::function<void()> task) override {
    std::lock_guard guard(p_.lock());
    // Queued only; the task runs when run_main_loop next drains the queue, on the thread that
    // drains it.
    p_.queue_main_loop_task(std::move(task));
  }

 private:
  MemoryPlatform& p_;
};

// Both window interfaces over the platform's Window records. Each operation goes through find,
// which logs "op label extra" and looks the window up; a planted failure or a missing window turns
// into a failure carrying last_error_, so even a missing window leaves a log entry.
class MemoryWindows final : public WindowManager, public PageWindows {
 public:
  explicit MemoryWindows(MemoryPlatform& p) : p_(p) {}

  bool get_by_label(std::string_view label) override {
    (void)p_.record("windows.get_by_label " + std::string(label));
    return p_.window(std::string(label)) != nullptr;
  }

  Status show(std::string_view label) override {
    return apply("windows.show", label, [](auto& w) { w.visible = true; });
  }
  void on_window_event(WindowEventHandler handler) override { p_.window_events = std::move(handler); }

  Status hide(std::string_view label) override {
    bool was_visible = false;
    // Hiding also drops focus, the backdrop and any page hold, so showing the window again does
    // not bring them back.
    auto hidden = apply("windows.hide", label, [&](auto& w) {
      was_visible = w.visible;
      w.visible = false;
      w.focused = false;
      w.backdrop = nullptr;
      w.page_held = false;
    });
    // As the desktop tells of its unmapping, while the call runs.
    if (hidden && was_visible) p_.window_event(label, WindowEvent::Hidden);
    return hidden;
  }
  Status set_focus(std::string_view label) override {
    return apply("windows.set_focus", label, [&](auto& w) {
      // Focus is exclusive only among the four fixed labels that all() knows.
      for (auto* other : all()) other->focused = false;
      w.focused = true;
    });
  }
  Status unminimize(std::string_view label) override {
    return apply("windows.unminimize", label, [](auto& w) { w.minimized = false; });
  }
  Status set_always_on_top(std::string_view label, bool on_top) override {
    return apply("windows.set_always_on_top", label, [&](auto& w) { w.always_on_top = on_top; },
                 on_top ? " true" : " false");
  }
  Status set_position(std::string_view label, int32_t x, int32_t y) override {
    return apply("windows.set_position", label, [&](auto& w) {
      w.x = x;
      w.y = y;
    }, " " + std::to_string(x) + " " + std::to_string(y));
  }
  Status set_size(std::string_view label, uint32_t width, uint32_t height) override {
    return apply("windows.set_size", label, [&](auto& w) {
      w.width = width;
      w.height = height;
    }, " " + std::to_string(width) + " " + std::to_string(height));
  }
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return apply("windows.set_ignore_cursor_events", label,
                 [&](auto& w) { w.ignore_cursor_events = ignore; }, ignore ? " true" : " false");
  }
  // Logged as "windows.set_shape overlay none" or "... overlay 0,0,10x20 30,0,5x5".
  Status set_shape(std::string_view label, const std::optional<std::vector<PixelRect>>& shape) override {
    // For no shape the text is " none"; for an empty list " empty"; for {0,0,10,20} and {30,0,5,5}
    // it is " 0,0,10x20 30,0,5x5".
    std::string text = shape ? "" : " none";
    if (shape) {
      for (const auto& r : *shape)
        text += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "x" +
                std::to_string(r.height);
      if (shape->empty()) text = " empty";
    }
    return apply("windows.set_shape", label, [&](auto& w) { w.shape = shape; }, text);
  }
  // Logged as "windows.set_backdrop overlay 1920x1080 0.35" or "... overlay none".
  Status set_backdrop(std::string_view label, std::shared_ptr<const RgbaImage> image, double dim) override {
    // The dim is written through Json so 0.35 logs as "0.35" rather than std::to_string's
    // "0.350000"; the text is built before the lambda moves the image away.
    std::string text = image ? " " + std::to_string(image->width) + "x" + std::to_string(image->height) + " " +
                                   Json(dim).dump()
                             : " none";
    return apply("windows.set_backdrop", label, [&](auto& w) {
      w.backdrop = std::move(image);
      w.backdrop_dim = dim;
    }, text);
  }
  // Logged as "windows.prepare_backdrop overlay 1920x1080".
  Status prepare_backdrop(std::string_view label, uint32_t width, uint32_t height) override {
    // Only checks that the window exists and logs the size; nothing about the window changes.
    return apply("windows.prepare_backdrop", label, [](auto&) {},
                 " " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::shared_ptr<const RgbaImage> backdrop(std::string_view label) override {
    auto* w = find("windows.backdrop", label);
    // A missing window or planted failure gives a null image rather than an error.
    return w ? w->backdrop : nullptr;
  }
  Status hold_page(std::string_view label) override {
    return apply("windows.hold_page", label, [](auto& w) { w.page_held = true; });
  }
  // Logged as "windows.reveal_page overlay" or "... overlay mark 7"; the
  // page is revealed at once, as if its frame were there already.
  Status reveal_page(std::string_view label, std::optional<uint16_t> mark) override {
    // The mark only shows in the log; revealing always just clears the page hold.
    return apply("windows.reveal_page", label, [](auto& w) { w.page_held = false; },
                 mark ? " mark " + std::to_string(*mark) : "");
  }

  Result<bool> is_visible(std::string_view label) override {
    return read<bool>("windows.is_visible", label, [](auto& w) { return w.visible; });
  }
  Result<PhysicalSize> inner_size(std::string_view label) override {
    return read<PhysicalSize>("windows.inner_size", label, [](auto& w) { return PhysicalSize{w.width, w.height}; });
  }
  Result<double> scale_factor(std::string_view label) override {
    return read<double>("windows.scale_factor", label, [](auto& w) { return w.scale_factor; });
  }
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override {
    return read<std::optional<Monitor>>("windows.current_monitor", label, [](auto& w) { return w.current_monitor; });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    if (auto ok = p_.record("windows.primary_monitor"); !ok) return fail(ok.error());
    // Without a primary index, or with one past the end of monitors, the answer is no monitor, not
    // an error.
    if (!p_.primary_monitor_index || *p_.primary_monitor_index >= p_.monitors.size())
      return std::optional<Monitor>{};
    return std::optional<Monitor>{p_.monitors[*p_.primary_monitor_index]};
  }
  Result<std::vector<Monitor>> available_monitors() override {
    if (auto ok = p_.record("windows.available_monitors"); !ok) return fail(ok.error());
    return p_.monitors;
  }
  Result<PointerPosition> cursor_position() override {
    if (auto ok = p_.record("windows.cursor_position"); !ok) return fail(ok.error());
    return p_.pointer;
  }

  // ---- PageWindows ----------------------------------------------------------
  std::vector<std::string> labels() const override {
    (void)p_.record("windows.labels");
    // Labels in creation order; a failure planted for "windows.labels" is used up but has no
    // effect.
    return p_.window_labels();
  }
  Status close(std::string_view label) override {
    if (!find("windows.close", label)) return fail(last_error_);
    // The Window record is erased, so later calls for this label fail with "window not found".
    p_.destroy_window(std::string(label));
    return {};
  }
  Status toggle_maximize(std::string_view label) override {
    return apply("windows.toggle_maximize", label, [](auto& w) {
      // A window that is not both resizable and maximizable stays as it is, yet the call succeeds.
      if (w.resizable && w.maximizable) w.maximized = !w.maximized;
    });
  }
  // Only logged and checked for the window; no position changes.
  Status start_dragging(std::string_view label) override { return apply("windows.start_dragging", label, [](auto&) {}); }
  Result<PhysicalPosition> inner_position(std::string_view label) override {
    return read<PhysicalPosition>("windows.inner_position", label, [](auto& w) { return PhysicalPosition{w.x, w.y}; });
  }
  Result<PhysicalPosition> outer_position(std::string_view label) override {
    // Outer and inner position and size are the same here: no frame is modelled.
    return read<PhysicalPosition>("windows.outer_position", label, [](auto& w) { return PhysicalPosition{w.x, w.y}; });
  }
  Result<PhysicalSize> outer_size(std::string_view label) override {
    return read<PhysicalSize>("windows.outer_size", label, [](auto& w) { return PhysicalSize{w.width, w.height}; });
  }
  Result<std::string> title(std::string_view label) override {
    return read<std::string>("windows.title", label, [](auto& w) { return w.title; });
  }
  // Logged as "windows.query main decorated".
  Result<bool> query(std::string_view label, Query what) override {
    // Indexed by size_t(what), so the names must follow the order of Query's enumerators; the name
    // is logged before the window lookup.
    static constexpr const char* kNames[] = {"always_on_top", "closable", "decorated", "enabled",
                                             "focused", "fullscreen", "maximizable", "maximized",
                                             "minimizable", "minimized", "resizable"};
    auto* w = find("windows.query", label, std::string(" ") + kNames[size_t(what)]);
    if (!w) return fail(last_error_);
    switch (what) {
      case Query::AlwaysOnTop: return w->always_on_top;
      case Query::Closable: return w->closable;
      case Query::Decorated: return w->decorated;
      case Query::Enabled: return w->enabled;
      case Query::Focused: return w->focused;
      case Query::Fullscreen: return w->fullscreen;
      case Query::Maximizable: return w->maximizable;
      case Query::Maximized: return w->maximized;
      case Query::Minimizable: return w->minimizable;
      case Query::Minimized: return w->minimized;
      case Query::Resizable: return w->resizable;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
  }
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
    if (auto ok = p_.record("windows.monitor_from_point " + Json(x).dump() + " " + Json(y).dump()); !ok)
      return fail(ok.error());
    // Ranges are half-open and the first match wins: with monitors at x 0 and 1920, both 1920
    // wide, the point x = 1920 falls on the second.
    for (const auto& m : p_.monitors)
      if (x >= m.x && x < double(m.x) + m.width && y >= m.y && y < double(m.y) + m.height)
        return std::optional<Monitor>(m);
    return std::optional<Monitor>{};
  }
  std::string theme() const override {
    (void)p_.record("windows.theme");
    return p_.theme;
  }

 private:
  // Runs `change` on the window only when find succeeded; `extra` is appended to the log entry,
  // e.g. " true".
  template <class F>
  Status apply(const char* op, std::string_view label, F&& change, std::string extra = {}) {
    auto* w = find(op, label, extra);
    if (!w) return fail(last_error_);
    change(*w);
    return {};
  }
  // What `get` reads from the window of `label`.
  template <class T, class F>
  Result<T> read(const char* op, std::string_view label, F&& get, const std::string& extra = {}) {
    auto* w = find(op, label, extra);
    if (!w) return fail(last_error_);
    return get(*w);
  }
  MemoryPlatform::Window* find(const char* op, std::string_view label, const std::string& extra = {}) {
    // Recording comes first, so a failure planted for the operation wins even when the window
    // exists.
    if (auto ok = p_.record(std::string(op) + " " + std::string(label) + extra); !ok) {
      last_error_ = ok.error();
      return nullptr;
    }
    auto* w = p_.window(std::string(label));
    if (!w) last_error_ = "window not found: " + std::string(label);
    return w;
  }
  // Only the fixed labels are visited; a window added under another label keeps its focus when
  // another is focused.
  std::vector<MemoryPlatform::Window*> all() {
    std::vector<MemoryPlatform::Window*> out;
    for (const char* label : {"main", "overlay", "settings", "recorder"})
      if (auto* w = p_.window(label)) out.push_back(w);
    return out;
  }

  MemoryPlatform& p_;
  std::string last_error_;
};

class MemoryBridge final : public CommandBridge {
 public:
  explicit MemoryBridge(MemoryPlatform& p) : p_(p) {}
  // The call is logged before the event name is checked, so a rejected name still appears in
  // calls().
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    if (auto ok = p_.record("bridge.emit_to " + std::string(label) + " " + std::string(event) + " " +
                            json_text(payload));
        !ok)
      return ok;
    if (!check_event_name(event)) return fail("invalid event name: " + std::string(event));
    std::lock_guard guard(p_.lock());
    p_.emitted.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  // One entry in `emitted` for each window there is.
  Status emit_all(std::string_view event, const Json& payload) override {
    if (auto ok = p_.record("bridge.emit_all " + std::string(event) + " " + json_text(payload)); !ok) return ok;
    if (!check_event_name(event)) return fail("invalid event name: " + std::string(event));
    // The labels are read before taking the lock; with the four test_context windows one emit_all
    // adds four entries.
    auto labels = p_.window_labels();
    std::lock_guard guard(p_.lock());
    for (auto& label : labels) p_.emitted.push_back({label, std::string(event), payload});
    return {};
  }
  // Not recorded, and it cannot be made to fail.
  std::string web_view_version() const override { return p_.web_view_version; }

 private:
  MemoryPlatform& p_;
};

// Reads its script entry by index on each call, so test edits to screen_monitors made after
// all_monitors show through; at() throws once the vector is shorter than the index.
class MemoryScreenMonitor final : public ScreenMonitor {
 public:
  MemoryScreenMonitor(MemoryPlatform& p, size_t index) : p_(p), i_(index) {}
  Result<std::string> name() override { return get("name", script().name); }
  Result<int32_t> x() override { return get("x", script().x); }
  Result<int32_t> y() override { return get("y", script().y); }
  Result<uint32_t> width() override { return get("width", script().width); }
  Result<uint32_t> height() override { return get("height", script().height); }
  Result<bool> is_primary() override { return get("is_primary", script().is_primary); }
  Result<std::shared_ptr<const RgbaImage>> capture() override {
    if (auto ok = p_.record("screen.capture_monitor " + std::to_string(i_)); !ok) return fail(ok.error());
    auto& s = script();
    // No scripted image gives a flat grey picture of the scripted size, a scripted error fails the
    // capture, and a scripted image is copied.
    if (s.image) {
      if (!*s.image) return fail(s.image->error());
      return std::make_shared<const RgbaImage>(**s.image);
    }
    RgbaImage image;
    image.width = s.width.value_or(0);
    image.height = s.height.value_or(0);
    // Each pixel is 4 bytes of 0x80: a 2x1 monitor gives 8 bytes; an unset or failed width or
    // height gives 0 and no pixels.
    image.pixels.assign(size_t(image.width) * image.height * 4, 0x80);
    return std::make_shared<const RgbaImage>(std::move(image));
  }

 private:
  MemoryPlatform::ScreenMonitorScript& script() { return p_.screen_monitors.at(i_); }
  template <class T>
  Result<T> get(const char* what, const Result<T>& value) {
    if (auto ok = p_.record(std::string("screen.monitor_") + what + " " + std::to_string(i_)); !ok)
      return fail(ok.error());
    return value;
  }
  MemoryPlatform& p_;
  size_t i_;
};

class MemoryScreenWindow final : public ScreenWindow {
 public:
  MemoryScreenWindow(MemoryPlatform& p, size_t index) : p_(p), i_(index) {}
  // The handle is not recorded and cannot be made to fail.
  uint64_t handle() override { return script().handle; }
  Result<bool> is_minimized() override { return get("is_minimized", script().is_minimized); }
  Result<std::string> title() override { return get("title", script().title); }
  Result<std::string> app_name() override { return get("app_name", script().app_name); }
  Result<int32_t> x() override { return get("x", script().x); }
  Result<int32_t> y() override { return get("y", script().y); }
  Result<uint32_t> width() override { return get("width", script().width); }
  Result<uint32_t> height() override { return get("height", script().height); }

 private:
  MemoryPlatform::ScreenWindowScript& script() { return p_.screen_windows.at(i_); }
  template <class T>
  Result<T> get(const char* what, const Result<T>& value) {
    if (auto ok = p_.record(std::string("screen.window_") + what + " " + std::to_string(i_)); !ok)
      return fail(ok.error());
    return value;
  }
  MemoryPlatform& p_;
  size_t i_;
};

class MemoryScreen final : public ScreenCapture {
 public:
  explicit MemoryScreen(MemoryPlatform& p) : p_(p) {}
  Result<std::vector<std::unique_ptr<ScreenMonitor>>> all_monitors() override {
    if (auto ok = p_.record("screen.all_monitors"); !ok) return fail(ok.error());
    // A scripted listing error fails the whole call after it is logged; otherwise there is one
    // object per script entry.
    if (p_.screen_monitors_error) return fail(*p_.screen_monitors_error);
    std::vector<std::unique_ptr<ScreenMonitor>> out;
    for (size_t i = 0; i < p_.screen_monitors.size(); ++i)
      out.push_back(std::make_unique<MemoryScreenMonitor>(p_, i));
    return out;
  }
  std::optional<ScreenCopy> take_copy_at_press() override {
    (void)p_.record("screen.take_copy_at_press");
    // Handed over once: the copy is cleared, so a second call gives none until another press with
    // copy_screen.
    return std::exchange(p_.copy_at_press, std::nullopt);
  }
  Result<std::vector<std::unique_ptr<ScreenWindow>>> all_windows() override {
    if (auto ok = p_.record("screen.all_windows"); !ok) return fail(ok.error());
    if (p_.screen_windows_error) return fail(*p_.screen_windows_error);
    std::vector<std::unique_ptr<ScreenWindow>> out;
    for (size_t i = 0; i < p_.screen_windows.size(); ++i)
      out.push_back(std::make_unique<MemoryScreenWindow>(p_, i));
    return out;
  }

 private:
  MemoryPlatform& p_;
};

// Modifiers are always written in the order Super, Control, Alt, Shift, whatever order the
// accelerator used: Control and Shift with a key give "Control+Shift+" then key_name.
std::string describe(const Shortcut& s) {
  std::string text;
  if (s.modifiers & kSuper) text += "Super+";
  if (s.modifiers & kControl) text += "Control+";
  if (s.modifiers & kAlt) text += "Alt+";
  if (s.modifiers & kShift) text += "Shift+";
  return text + std::string(key_name(s.key));
}

class MemoryShortcuts final : public GlobalShortcutRegistry {
 public:
  explicit MemoryShortcuts(MemoryPlatform& p) : p_(p) {}
  Status on_shortcut(const Shortcut& shortcut, ShortcutHandler handler, ShortcutOptions options) override {
    if (auto ok = p_.record("shortcuts.register " + describe(shortcut) + (options.copy_screen ? " copying the screen" : ""));
        !ok)
      return ok;
    // A shortcut held by another program is refused before duplicates are checked; a refused
    // registration leaves registered unchanged.
    for (auto& other : p_.held_by_others)
      if (other == shortcut) return fail("shortcut " + describe(shortcut) + " is held by another program");
    for (auto& r : p_.registered)
      if (r.shortcut == shortcut) return fail("shortcut " + describe(shortcut) + " is already registered");
    p_.registered.push_back({shortcut, std::move(handler), options});
    return {};
  }
  Status unregister_all() override {
    if (auto ok = p_.record("shortcuts.unregister_all"); !ok) return ok;
    p_.registered.clear();
    return {};
  }
  Status set_suspended(bool suspended) override {
    if (auto ok = p_.record(suspended ? "shortcuts.suspend" : "shortcuts.resume"); !ok) return ok;
    // While suspended, press ignores every shortcut and press_held_elsewhere may call the
    // held-elsewhere handler.
    p_.shortcuts_suspended = suspended;
    return {};
  }
  void on_held_elsewhere(HeldElsewhereHandler handler) override { p_.held_elsewhere = std::move(handler); }

 private:
  MemoryPlatform& p_;
};

class MemoryTray final : public TrayIcon {
 public:
  explicit MemoryTray(MemoryPlatform& p) : p_(p) {}
  // Menu items and menus are only built and logged; build stores the options, and click_tray later
  // calls their on_menu_event.
  Result<TrayMenuItem> menu_item(std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator) override {
    if (auto ok = p_.record("tray.menu_item " + id); !ok) return fail(ok.error());
    return TrayMenuItem{std::move(id), std::move(text), enabled, std::move(accelerator), false};
  }
  Result<TrayMenuItem> separator() override {
    if (auto ok = p_.record("tray.separator"); !ok) return fail(ok.error());
    TrayMenuItem item;
    // Every separator carries the same id.
    item.id = "separator";
    item.separator = true;
    return item;
  }
  Result<std::vector<TrayMenuItem>> menu(std::vector<TrayMenuItem> items) override {
    if (auto ok = p_.record("tray.menu " + std::to_string(items.size())); !ok) return fail(ok.error());
    return items;
  }
  Status build(TrayIconOptions options) override {
    if (auto ok = p_.record("tray.build " + options.id); !ok) return ok;
    p_.tray_icon = std::move(options);
    return {};
  }

 private:
  MemoryPlatform& p_;
};

class MemorySettings final : public SettingsStore {
 public:
  explicit MemorySettings(MemoryPlatform& p) : p_(p) {}
  // Logging and the planted open error come before the cache lookup, so a load can fail even for a
  // store already open; the name is checked only on the first load.
  Result<std::shared_ptr<JsonStore>> load(std::string_view file_name) override {
    if (auto ok = p_.record("settings.load " + std::string(file_name)); !ok) return fail(ok.error());
    if (p_.settings_open_error) return fail(*p_.settings_open_error);
    std::string name(file_name);
    std::lock_guard guard(mutex_);
    if (auto it = stores_.find(name); it != stores_.end()) return it->second;
    if (!valid_store_name(name)) return fail(invalid_store_name_text(name));
    auto* platform = &p_;
    auto store = JsonStore::open(
        name, SettingsFile{.read = [platform, name]() -> Result<std::optional<std::string>> {
                             std::lock_guard guard(platform->lock());
                             auto it = platform->settings_files.find(name);
                             // A name absent from settings_files reads as a missing file.
                             if (it == platform->settings_files.end()) return std::optional<std::string>{};
                             return std::optional<std::string>(it->second);
                           },
                           .write = [platform, name](const std::string& content) -> Status {
                             // Saves are logged as "settings.save <name>", so
                             // fail("settings.save") makes the next save fail with nothing stored.
                             if (auto ok = platform->record("settings.save " + name); !ok) return ok;
                             std::lock_guard guard(platform->lock());
                             platform->settings_files[name] = content;
                             return {};
                           },
                           .set_aside = [platform, name]() -> Result<std::string> {
                             std::lock_guard guard(platform->lock());
                             // Moves the content to "<name>.unreadable"; a second set-aside
                             // replaces the first.
                             auto aside = name + ".unreadable";
                             platform->settings_files[aside] = std::move(platform->settings_files[name]);
                             platform->settings_files.erase(name);
                             return aside;
                           }});
    if (!store) return fail(store.error());
    stores_.emplace(name, *store);
    return *store;
  }
  std::shared_ptr<JsonStore> find(std::string_view file_name) const override {
    std::lock_guard guard(mutex_);
    auto it = stores_.find(std::string(file_name));
    return it == stores_.end() ? nullptr : it->second;
  }
  Status reload(std::string_view file_name) override {
    if (auto ok = p_.record("settings.reload " + std::string(file_name)); !ok) return ok;
    auto store = find(file_name);
    if (!store) return fail("store " + std::string(file_name) + " is not loaded");
    return store->reload();
  }

 private:
  MemoryPlatform& p_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JsonStore>> stores_;
};

class MemoryProcessHandle final : public ProcessHandle {
 public:
  MemoryProcessHandle(MemoryPlatform& p, std::shared_ptr<MemoryPlatform::ProcessRecord> r)
      : p_(p), r_(std::move(r)) {}
  ~MemoryProcessHandle() override {
    (void)p_.record("process.release " + std::to_string(pid()));
    std::lock_guard guard(p_.lock());
    // Lets a test check that a process handle was dropped.
    r_->handle_released = true;
  }
  // Derived from the position in spawned(): the third process spawned gets pid 1002, and a record
  // not found counts as position 0.
  int pid() const override { return 1000 + int(index()); }
  Status write_stdin(std::span<const uint8_t> bytes) override {
    std::string text(bytes.begin(), bytes.end());
    if (auto ok = p_.record("process.write_stdin " + std::to_string(pid()) + " " + json_text(text)); !ok)
      return ok;
    bool quit = false;
    {
      std::lock_guard guard(p_.lock());
      // Once the process has ended, stdin writes fail and the bytes are not kept.
      if (r_->ended) return fail("Broken pipe (os error 32)");
      r_->stdin_bytes += text;
      // With finish_on_quit, any write containing 'q' ends the process: its on_quit events, then
      // Terminated with the scripted exit code.
      quit = r_->script.finish_on_quit && text.find('q') != std::string::npos;
      if (quit) r_->ended = true;
    }
    if (quit) {
      // Events are pushed after the lock is released.
      for (auto& e : r_->script.on_quit) r_->events->push(e);
      r_->events->push({ProcessEvent::Kind::Terminated, {}, r_->script.exit_code});
      r_->events->finish();
    }
    return {};
  }
  Status kill() override {
    if (auto ok = p_.record("process.kill " + std::to_string(pid())); !ok) return ok;
    bool was_running = false;
    {
      std::lock_guard guard(p_.lock());
      // killed is set even when the process had already ended; only a running one gets Terminated
      // with code 1, so a second kill pushes nothing.
      r_->killed = true;
      was_running = !r_->ended;
      r_->ended = true;
    }
    if (was_running) {
      r_->events->push({ProcessEvent::Kind::Terminated, {}, 1});
      r_->events->finish();
    }
    return {};
  }

 private:
  size_t index() const {
    auto all = p_.spawned();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == r_) return i;
    return 0;
  }
  MemoryPlatform& p_;
  std::shared_ptr<MemoryPlatform::ProcessRecord> r_;
};

class MemorySidecar final : public SidecarProcess {
 public:
  // ffprobe prints probe_output one line per Stdout event, each keeping its newline ("a\nb" gives
  // "a\n" and "b"), and then ends by itself; any other program prints one progress line and does
  // not end by itself.
  MemoryPlatform::ProcessScript default_script(const SidecarCommand& command) {
    MemoryPlatform::ProcessScript script;
    if (command.program.filename() == "ffprobe") {
      std::string_view text = p_.probe_output;
      while (!text.empty()) {
        size_t end = text.find('\n');
        size_t take = end == std::string_view::npos ? text.size() : end + 1;
        script.on_start.push_back({ProcessEvent::Kind::Stdout, std::string(text.substr(0, take)), 0});
        text.remove_prefix(take);
      }
      script.ends_by_itself = true;
    } else {
      script.on_start.push_back({ProcessEvent::Kind::Stdout, "out_time_us=33333\n", 0});
    }
    return script;
  }

  explicit MemorySidecar(MemoryPlatform& p) : p_(p) {}
  Result<SidecarCommand> command(std::string_view name) override {
    if (auto ok = p_.record("process.command " + std::string(name)); !ok) return fail(ok.error());
    // Without a scripted executable folder no command can be formed.
    if (!p_.executable_dir) return fail("current executable path has no parent");
    return SidecarCommand{*p_.executable_dir / std::string(name), {}};
  }
  Result<SpawnedProcess> spawn(const SidecarCommand& command) override {
    // Arguments are logged as JSON strings, so spaces inside one stay visible.
    std::string entry = "process.spawn " + command.program.string();
    for (auto& a : command.arguments) entry += " " + json_text(a);
    if (auto ok = p_.record(entry); !ok) return fail(ok.error());
    auto record = std::make_shared<MemoryPlatform::ProcessRecord>();
    record->command = command;
    // A test's process_script, when set, replaces the default script for every spawn.
    record->script = p_.process_script ? p_.process_script(command) : default_script(command);
    // A scripted spawn error fails after the log entry but before the process is listed.
    if (record->script.spawn_error) return fail(*record->script.spawn_error);
    record->events = std::make_shared<EventStream>();
    // Listed before any event so the handle's pid, found by position, is already settled.
    p_.add_process(record);
    for (auto& e : record->script.on_start) record->events->push(e);
    // A process that ends by itself has its start events and Terminated queued before spawn
    // returns.
    if (record->script.ends_by_itself) {
      record->ended = true;
      record->events->push({ProcessEvent::Kind::Terminated, {}, record->script.exit_code});
      record->events->finish();
    }
    return SpawnedProcess{record->events, std::make_unique<MemoryProcessHandle>(p_, record)};
  }
  // Each process still running ends as a kill ends it.
  void kill_running() override {
    (void)p_.record("process.kill_running");
    // Goes over a snapshot of the spawned list; each process still running gets Terminated with
    // code 1, and ended ones are left alone.
    for (auto& record : p_.spawned()) {
      bool was_running = false;
      {
        std::lock_guard guard(p_.lock());
        was_running = !record->ended;
        if (was_running) record->killed = record->ended = true;
      }
      if (was_running) {
        record->events->push({ProcessEvent::Kind::Terminated, {}, 1});
        record->events->finish();
      }
    }
  }

 private:
  MemoryPlatform& p_;
};

// Files are kept in disk under lexically normal paths, and folders lists the folders that exist,
// so "/tmp/a/../b.png" and "/tmp/b.png" name the same file.
class MemoryFiles final : public FileSystem {
 public:
  explicit MemoryFiles(MemoryPlatform& p) : p_(p) {}
  Status write(const fs::path& path, std::span<const uint8_t> bytes) override {
    return write_pieces(path, [&](const auto& put) { return put(bytes); });
  }
  // Recorded as a write: which of the two a command uses is not its business.
  Status write_pieces(const fs::path& path, const Pieces& pieces) override {
    if (auto ok = p_.record("files.write " + path.string()); !ok) return ok;
    auto target = path.lexically_normal();
    // Writing needs the parent folder in folders; there is no implicit creation.
    if (!folder_exists(target.parent_path())) return fail(os_error_text(ENOENT));
    std::vector<uint8_t> made;
    auto done = pieces([&](std::span<const uint8_t> bytes) -> Status {
      made.insert(made.end(), bytes.begin(), bytes.end());
      return {};
    });
    std::lock_guard guard(p_.lock());
    p_.disk[target] = std::move(made);
    return done;
  }
  using FileSystem::copy;
  Status copy(const fs::path& from, const fs::path& to, const Progress& progress) override {
    if (auto ok = p_.record("files.copy " + from.string() + " " + to.string()); !ok) return ok;
    auto source = from.lexically_normal(), target = to.lexically_normal();
    std::lock_guard guard(p_.lock());
    auto it = p_.disk.find(source);
    if (it == p_.disk.end()) return fail(os_error_text(ENOENT));
    // The source must exist before the same-file check applies; a copy onto itself fails without
    // change.
    if (source == target) return fail("source and destination are the same file");
    if (!folder_exists_locked(target.parent_path())) return fail(os_error_text(ENOENT));
    p_.disk[target] = it->second;
    // Progress is reported once, as total of total.
    if (progress) progress(it->second.size(), it->second.size());
    return {};
  }
  Status remove_file(const fs::path& path) override {
    if (auto ok = p_.record("files.remove_file " + path.string()); !ok) return ok;
    std::lock_guard guard(p_.lock());
    if (p_.disk.erase(path.lexically_normal()) == 0) return fail(os_error_text(ENOENT));
    return {};
  }
  Result<fs::path> temp_dir() override {
    if (auto ok = p_.record("files.temp_dir"); !ok) return fail(ok.error());
    return p_.temp_folder;
  }
  Result<uint64_t> file_size(const fs::path& path) override {
    if (auto ok = p_.record("files.file_size " + path.string()); !ok) return fail(ok.error());
    std::lock_guard guard(p_.lock());
    auto it = p_.disk.find(path.lexically_normal());
    if (it == p_.disk.end()) return fail(os_error_text(ENOENT));
    return uint64_t(it->second.size());
  }
  Result<fs::path> videos_dir() override {
    if (auto ok = p_.record("files.videos_dir"); !ok) return fail(ok.error());
    std::lock_guard guard(p_.lock());
    // Asking for the videos folder also creates it, so writes into it succeed afterwards.
    if (!folder_exists_locked(p_.videos_folder)) p_.folders.push_back(p_.videos_folder);
    return p_.videos_folder;
  }
  BaseFolders base_folders() override {
    (void)p_.record("files.base_folders");
    return p_.base_folders;
  }

 private:
  bool folder_exists(const fs::path& folder) {
    std::lock_guard guard(p_.lock());
    return folder_exists_locked(folder);
  }
  bool folder_exists_locked(const fs::path& folder) {
    // A bare file name has no parent and counts as being in "/"; the second comparison lets a
    // listed "/tmp" also match a query for "/tmp/".
    auto normal = folder.empty() ? fs::path("/") : folder.lexically_normal();
    for (auto& f : p_.folders)
      if (f.lexically_normal() == normal || fs::path(f.string() + "/").lexically_normal() == normal)
        return true;
    return false;
  }
  MemoryPlatform& p_;
};

class MemoryClipboard final : public ClipboardImageWriter {
 public:
  explicit MemoryClipboard(MemoryPlatform& p) : p_(p) {}
  Status write_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                     std::span<const uint8_t> png) override {
    if (auto ok = p_.record("clipboard.write_image " + std::to_string(width) + "x" + std::to_string(height) +
                            (png.empty() ? "" : " with png"));
        !ok)
      return ok;
    // Both are copies; a call without PNG clears any PNG from an earlier call.
    p_.clipboard_image = RgbaImage{width, height, {rgba.begin(), rgba.end()}};
    p_.clipboard_png.assign(png.begin(), png.end());
    return {};
  }

 private:
  MemoryPlatform& p_;
};

class MemoryOpener final : public LinkOpener {
 public:
  explicit MemoryOpener(MemoryPlatform& p) : p_(p) {}
  Status open(std::string_view url) override {
    if (auto ok = p_.record("opener.open " + std::string(url)); !ok) return ok;
    std::lock_guard guard(p_.lock());
    p_.opened_links.emplace_back(url);
    return {};
  }

 private:
  MemoryPlatform& p_;
};

class MemoryDialog final : public FileSaveDialog {
 public:
  explicit MemoryDialog(MemoryPlatform& p) : p_(p) {}
  // Answers are used in the order they were queued; with none left, done gets none, as for a
  // cancelled dialog. done runs before save returns.
  void save(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) override {
    (void)p_.record("dialog.save " + options.default_path.value_or(""));
    p_.dialogs_shown.push_back(options);
    std::optional<std::string> answer;
    if (!p_.dialog_answers.empty()) {
      answer = p_.dialog_answers.front();
      p_.dialog_answers.pop_front();
    }
    done(std::move(answer));
  }

 private:
  MemoryPlatform& p_;
};

class MemoryAutostart final : public AutostartRegistration {
 public:
  explicit MemoryAutostart(MemoryPlatform& p) : p_(p) {}
  Status enable() override {
    if (auto ok = p_.record("autostart.enable"); !ok) return ok;
    p_.autostart_enabled = true;
    return {};
  }
  Status disable() override {
    if (auto ok = p_.record("autostart.disable"); !ok) return ok;
    p_.autostart_enabled = false;
    return {};
  }
  Result<bool> is_enabled() override {
    if (auto ok = p_.record("autostart.is_enabled"); !ok) return fail(ok.error());
    return p_.autostart_enabled;
  }

 private:
  MemoryPlatform& p_;
};

class MemorySingleInstance final : public SingleInstanceGuard {
 public:
  explicit MemorySingleInstance(MemoryPlatform& p) : p_(p) {}
  Result<bool> acquire(SecondInstanceCallback callback) override {
    if (auto ok = p_.record("single_instance.acquire"); !ok) return fail(ok.error());
    // A refused acquire stores no callback, so a second instance cannot be announced.
    if (p_.another_instance_running) return false;
    p_.second_instance = std::move(callback);
    return true;
  }

 private:
  MemoryPlatform& p_;
};

}  // namespace

struct MemoryPlatform::Services {
  explicit Services(MemoryPlatform& p)
      : runtime(p), windows(p), bridge(p), screen(p), shortcuts(p), tray(p), settings(p), sidecar(p),
        files(p), clipboard(p), opener(p), dialog(p), autostart(p), single_instance(p), tasks(2) {}
  MemoryRuntime runtime;
  MemoryWindows windows;
  MemoryBridge bridge;
  MemoryScreen screen;
  MemoryShortcuts shortcuts;
  MemoryTray tray;
  MemorySettings settings;
  MemorySidecar sidecar;
  MemoryFiles files;
  MemoryClipboard clipboard;
  MemoryOpener opener;
  MemoryDialog dialog;
  MemoryAutostart autostart;
  MemorySingleInstance single_instance;
  TaskRuntime tasks;
};

MemoryPlatform::MemoryPlatform(StateSetup states)
    : services_(std::make_unique<Services>(*this)), state_setup_(std::move(states)) {}

MemoryPlatform::~MemoryPlatform() {
  // Tasks may still refer to the application and the platform's services:
  // stopped before anything goes, the services included.
  services_->tasks.stop();
  // Services are destroyed while the platform's other members still exist, since they hold
  // references to it.
  services_.reset();
}

std::vector<std::string> MemoryPlatform::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

std::vector<std::string> MemoryPlatform::calls_matching(std::string_view prefix) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (auto& c : calls_)
    if (std::string_view(c).starts_with(prefix)) out.push_back(c);
  return out;
}

void MemoryPlatform::clear_calls() {
  std::lock_guard guard(mutex_);
  calls_.clear();
}

// A positive `times` fails that many matching calls and then heals; zero or less keeps failing
// until heal().
void MemoryPlatform::fail(std::string op, std::string error, int times) {
  std::lock_guard guard(mutex_);
  fail_[std::move(op)] = FailSwitch{std::move(error), times};
}

void MemoryPlatform::heal(const std::string& op) {
  std::lock_guard guard(mutex_);
  fail_.erase(op);
}

// The entry is logged even when it fails. Two keys are tried, the more specific first:
// "windows.show overlay" checks "windows.show overlay" and then "windows.show". With times 2 the
// third call succeeds.
Status MemoryPlatform::record(std::string entry) {
  std::lock_guard guard(mutex_);
  calls_.push_back(entry);
  auto first_space = entry.find(' ');
  std::string op = entry.substr(0, first_space);
  std::string op_arg = op;
  if (first_space != std::string::npos) {
    auto second_space = entry.find(' ', first_space + 1);
    op_arg = entry.substr(0, second_space);
  }
  for (const std::string& key : {op_arg, op}) {
    auto it = fail_.find(key);
    if (it == fail_.end()) continue;
    std::string error = it->second.error;
    if (it->second.times > 0 && --it->second.times == 0) fail_.erase(it);
    return std::unexpected(std::move(error));
  }
  return {};
}

App& MemoryPlatform::install(std::unique_ptr<StateRegistry> states,
                             std::unique_ptr<ApplicationContext> context, PageHandler pages) {
  // The old App goes first because it refers to the states and context that are replaced next.
  app_.reset();
  states_ = std::move(states);
  context_ = std::move(context);
  installed_pages_ = std::move(pages);
  app_ = std::make_unique<App>(*this, *states_, *context_);
  return *app_;
}

// Lazily builds an App for tests that never call run: the state setup gets the runtime, and the
// test_context windows are added.
App& MemoryPlatform::app() {
  if (!app_) {
    states_ = std::make_unique<StateRegistry>();
    if (state_setup_) state_setup_(runtime(), *states_);
    context_ = std::make_unique<ApplicationContext>(test_context());
    for (auto& def : context_->windows) add_window(def);
    app_ = std::make_unique<App>(*this, *states_, *context_);
  }
  return *app_;
}

Result<Json> MemoryPlatform::call(const InvokeHandler& handler, std::string command, Json args,
                                  std::string label, int timeout_ms) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  Request request;
  request.command = command;
  request.args = std::move(args);
  request.window_label = std::move(label);
  request.page_url = "vellumin://localhost/index.html";
  request.reply = [answer](Result<Json> value) { answer->set_value(std::move(value)); };
  // A handler that does not take the command answers false, reported as not found.
  if (!handler(app(), request)) return vellumin::fail("Command " + command + " not found");
  // Drains main-loop work first, then waits up to timeout_ms for a reply given from another
  // thread.
  run_main_loop();
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
    return vellumin::fail("no answer");
  return future.get();
}

Result<Json> MemoryPlatform::call(std::string command, Json args, std::string label, int timeout_ms) {
  if (!installed_pages_) return vellumin::fail("no page protocol installed: call run() first");
  // The page protocol's envelope is {"cmd": ..., "args": ...}; a reply with "err" becomes a
  // failure, any other gives its "ok" member.
  auto text = post(Json{{"cmd", command}, {"args", std::move(args)}}.dump(), std::move(label),
                   "vellumin://localhost/index.html", timeout_ms);
  if (!text) return vellumin::fail("no answer");
  auto answer = Json::parse(*text);
  if (answer.contains("err")) return vellumin::fail(answer["err"].get<std::string>());
  return answer["ok"];
}

std::optional<std::string> MemoryPlatform::post(std::string text, std::string label, std::string url,
                                                int timeout_ms) {
  if (!installed_pages_) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  installed_pages_(app(), PagePost{std::move(label), std::move(url), std::move(text),
                                   [answer](std::string reply) { answer->set_value(std::move(reply)); }});
  run_main_loop();
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Sets the definition's flags on a new or existing window; an existing window keeps everything
// else, such as its position and focus.
MemoryPlatform::Window& MemoryPlatform::add_window(const WindowDefinition& def) {
  Window& w = add_window(def.label, def.visible);
  w.title = def.title;
  w.always_on_top = def.always_on_top;
  w.decorated = def.decorations;
  w.resizable = def.resizable;
  w.maximizable = def.maximizable;
  w.minimizable = def.minimizable;
  w.closable = def.closable;
  w.fullscreen = def.fullscreen;
  w.maximized = def.maximized;
  return w;
}

MemoryPlatform::Window& MemoryPlatform::add_window(std::string label, bool visible) {
  auto* existing = window(label);
  // A duplicate label never makes a second window; only its visibility is reset.
  if (existing) {
    existing->visible = visible;
    return *existing;
  }
  windows_.push_back(std::make_unique<Window>());
  windows_.back()->label = std::move(label);
  windows_.back()->visible = visible;
  return *windows_.back();
}

void MemoryPlatform::window_event(std::string_view label, WindowEvent event) {
  // A copy: the handler may replace itself.
  if (auto events = window_events) events(label, event);
}

void MemoryPlatform::close_by_user(const std::string& label) {
  (void)record("user closes " + label);
  // With a window event handler the app decides what a close request does; without one the window
  // is only hidden.
  if (window_events) window_event(label, WindowEvent::CloseRequested);
  else (void)windows().hide(label);
  run_main_loop();
}

void MemoryPlatform::destroy_window(const std::string& label) {
  std::erase_if(windows_, [&](auto& w) { return w->label == label; });
}

std::vector<std::string> MemoryPlatform::window_labels() const {
  std::vector<std::string> out;
  for (auto& w : windows_) out.push_back(w->label);
  return out;
}

MemoryPlatform::Window* MemoryPlatform::window(const std::string& label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

std::vector<Json> MemoryPlatform::payloads_sent(std::string_view label, std::string_view event) const {
  std::lock_guard guard(mutex_);
  std::vector<Json> out;
  for (const auto& e : emitted)
    if (e.label == label && e.event == event) out.push_back(e.payload);
  return out;
}

void MemoryPlatform::set_quit_request(std::function<void()> quit) { quit_request_ = std::move(quit); }

bool MemoryPlatform::ask_to_quit() {
  // Before run has set a quit request, nothing happens and the answer is false.
  if (!quit_request_) return false;
  quit_request_();
  run_main_loop();
  return true;
}

void MemoryPlatform::queue_main_loop_task(std::function<void()> task) { main_loop_.push_back(std::move(task)); }

// One task at a time is taken under the lock and run outside it, so a task can queue more; the
// loop ends only when the queue is empty, including tasks queued by tasks.
void MemoryPlatform::run_main_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard guard(mutex_);
      if (main_loop_.empty()) return;
      task = std::move(main_loop_.front());
      main_loop_.pop_front();
    }
    task();
  }
}

bool MemoryPlatform::press(std::string_view accelerator, bool release) {
  auto parsed = parse_accelerator(accelerator);
  // An accelerator that cannot be parsed, or any press while shortcuts are suspended, reaches no
  // handler.
  if (!parsed || shortcuts_suspended) return false;
  for (auto& r : registered) {
    if (r.shortcut == *parsed) {
      auto handler = r.handler;  // a handler may replace the table
      // The screen is copied before the handler runs, so the handler can take the copy through
      // take_copy_at_press.
      if (r.options.copy_screen) copy_screen_at_press();
      handler(*parsed, KeyState::Pressed);
      // Only the first matching registration answers; with release it is called again with
      // Released before the main loop is drained.
      if (release) handler(*parsed, KeyState::Released);
      run_main_loop();
      return true;
    }
  }
  return false;
}

bool MemoryPlatform::press_held_elsewhere(const std::string& combination) {
  // Only while suspended: the held-elsewhere handler stands in for the shortcuts that are switched
  // off.
  if (!shortcuts_suspended || !held_elsewhere) return false;
  auto handler = held_elsewhere;
  handler(combination);
  run_main_loop();
  return true;
}

void MemoryPlatform::copy_screen_at_press() {
  (void)record("screen.copy_at_press");
  const ScreenMonitorScript* chosen = nullptr;
  for (auto& m : screen_monitors) {
    int64_t x = m.x.value_or(0), y = m.y.value_or(0);
    // Computed in 64 bits with half-open bounds: with monitors at x 0 and 1920, both 1920 wide, a
    // pointer at x 2000 picks the second.
    if (x <= pointer.x && pointer.x < x + m.width.value_or(0) && y <= pointer.y && pointer.y < y + m.height.value_or(0)) {
      chosen = &m;
      break;
    }
  }
  // A pointer outside every monitor falls back to the first; with no monitors nothing is copied.
  if (!chosen && !screen_monitors.empty()) chosen = &screen_monitors.front();
  if (!chosen) return;
  RgbaImage image;
  if (chosen->image && *chosen->image) {
    image = **chosen->image;
  } else {
    image.width = chosen->width.value_or(0);
    image.height = chosen->height.value_or(0);
    image.pixels.assign(size_t(image.width) * image.height * 4, 0x80);
  }
  // The copy names no monitor and never marks it primary; unset positions and sizes become 0.
  copy_at_press = ScreenCopy{std::make_shared<const RgbaImage>(std::move(image)),
                             MonitorInfo{"", chosen->x.value_or(0), chosen->y.value_or(0), chosen->width.value_or(0),
                                         chosen->height.value_or(0), false}};
}

bool MemoryPlatform::is_registered(std::string_view accelerator) const {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return false;
  return std::ranges::any_of(registered, [&](auto& r) { return r.shortcut == *parsed; });
}

bool MemoryPlatform::click_tray(const std::string& item_id) {
  if (!tray_icon || !tray_icon->on_menu_event) return false;
  tray_icon->on_menu_event(item_id);
  run_main_loop();
  return true;
}

// A copy taken under the lock, so callers can iterate while processes are added.
std::vector<std::shared_ptr<MemoryPlatform::ProcessRecord>> MemoryPlatform::spawned() const {
  std::lock_guard guard(mutex_);
  return processes_;
}

void MemoryPlatform::add_process(std::shared_ptr<ProcessRecord> record) {
  std::lock_guard guard(mutex_);
  processes_.push_back(std::move(record));
}

AppRuntime& MemoryPlatform::runtime() { return services_->runtime; }
WindowManager& MemoryPlatform::windows() { return services_->windows; }
// The same object serves both window interfaces, so window state and last_error_ are shared
// between them.
PageWindows& MemoryPlatform::page_windows() { return services_->windows; }
CommandBridge& MemoryPlatform::bridge() { return services_->bridge; }
ScreenCapture& MemoryPlatform::screen() { return services_->screen; }
GlobalShortcutRegistry& MemoryPlatform::shortcuts() { return services_->shortcuts; }
TrayIcon& MemoryPlatform::tray() { return services_->tray; }
SettingsStore& MemoryPlatform::settings() { return services_->settings; }
SidecarProcess& MemoryPlatform::processes() { return services_->sidecar; }
FileSystem& MemoryPlatform::files() { return services_->files; }
ClipboardImageWriter& MemoryPlatform::clipboard() { return services_->clipboard; }
FileSaveDialog& MemoryPlatform::dialogs() { return services_->dialog; }
LinkOpener& MemoryPlatform::opener() { return services_->opener; }
AutostartRegistration& MemoryPlatform::autostart() { return services_->autostart; }
SingleInstanceGuard& MemoryPlatform::single_instance() { return services_->single_instance; }
TaskRuntime& MemoryPlatform::tasks() { return services_->tasks; }

}  // namespace vellumin
