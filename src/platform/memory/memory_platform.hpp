#pragma once
// The in-memory platform: every service scripted from a test, every call
// recorded in order, any single operation able to fail on request.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/platform.hpp"

namespace vellumin {

// Thrown by MemoryPlatform's AppRuntime::fatal so a test can see the stop.
struct FatalStop : std::runtime_error {
  explicit FatalStop(const std::string& message) : std::runtime_error(message) {}
};

// A test context: the four windows with their labels, titles and visibility,
// a 16 x 16 default icon, package name "vellumin", the compiled-in capability.
ApplicationContext test_context();

class MemoryPlatform : public Platform {
 public:
  // Registers the program's shared records in the registry of app(); the
  // tests hand in the program's own (tests/support/test_platform.hpp).
  using StateSetup = std::function<void(AppRuntime&, StateRegistry&)>;
  explicit MemoryPlatform(StateSetup states = {});
  ~MemoryPlatform() override;

  // ---- Call log and fault switches -------------------------------------
  // Every operation appends one entry "service.operation arguments", e.g.
  // "windows.show overlay", "bridge.emit_to overlay capture:start \"region\"".
  std::vector<std::string> calls() const;
  // Entries that start with `prefix`.
  std::vector<std::string> calls_matching(std::string_view prefix) const;
  void clear_calls();
  // The next `times` calls (all, when negative) of `op` fail with `error`.
  // `op` is an entry's operation ("windows.show") or operation and first
  // argument ("windows.show overlay"); the more specific switch wins.
  void fail(std::string op, std::string error, int times = -1);
  void heal(const std::string& op);

  // ---- Application -------------------------------------------------------
  // An App over this platform with the state records of the StateSetup and
  // test_context(); made on first use. run() replaces it with its own.
  App& app();
  // Sends one page request through `handler`, as the bridge does: names the
  // handler does not know answer "Command NAME not found". Waits (up to
  // `timeout_ms`) for an answer given from a task; none: "no answer".
  Result<Json> call(const InvokeHandler& handler, std::string command, Json args = Json::object(),
                    std::string label = "main", int timeout_ms = 5000);
  // After run(): the same as a page of window `label` posts it, through the
  // program's page protocol: the access check, then its own commands or a
  // page operation.
  Result<Json> call(std::string command, Json args = Json::object(), std::string label = "main",
                    int timeout_ms = 5000);
  // After run(): one message `text` as the page of window `label` at `url`
  // posts it; the answer's text, or none when none came within `timeout_ms`.
  std::optional<std::string> post(std::string text, std::string label = "main",
                                  std::string url = "vellumin://localhost/index.html", int timeout_ms = 5000);
  std::optional<int> exit_code;  // set by AppRuntime::exit
  // Runs what AppRuntime::run_on_main_loop queued, in order, including what
  // those tasks queue. press(), click_tray() and call() run it themselves
  // after the handler, as the event loop would; tasks posted from workers
  // wait for the next of these or for this call.
  void run_main_loop();
  // After run(): what SIGTERM does on the desktop (the quit handler, else
  // exit 0); false before run().
  bool ask_to_quit();

  // ---- Windows -----------------------------------------------------------
  struct Window {
    std::string label;
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    std::optional<std::vector<PixelRect>> shape;  // none: the whole window
    std::shared_ptr<const RgbaImage> backdrop;     // dropped by hide()
    double backdrop_dim = 0;
    bool page_held = false;                        // ended by reveal_page() or hide()
    int32_t x = 0, y = 0;
    uint32_t width = 800, height = 600;
    double scale_factor = 1.0;
    std::optional<Monitor> current_monitor;
    // What else the pages may ask (PageWindows): the frame adds nothing here.
    bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
    bool maximized = false, fullscreen = false, enabled = true;
  };
  // What the title bar's close button does: the program's handler is told
  // (without one, the window hides), then the queued main-loop tasks run.
  void close_by_user(const std::string& label);
  WindowEventHandler window_events;  // WindowManager::on_window_event
  void window_event(std::string_view label, WindowEvent event);
  Window& add_window(std::string label, bool visible = false);
  // The window of `def`, titled, visible and styled as it says.
  Window& add_window(const WindowDefinition& def);
  void destroy_window(const std::string& label);
  Window* window(const std::string& label);
  std::vector<std::string> window_labels() const;  // in the order they were added
  std::vector<Monitor> monitors;                  // WindowManager's list, in order
  std::optional<size_t> primary_monitor_index;    // into `monitors`
  PointerPosition pointer;
  std::string theme = "light";

  // ---- Events to pages ---------------------------------------------------
  struct Emitted {
    std::string label, event;
    Json payload;
  };
  std::vector<Emitted> emitted;
  // The payloads of `event` sent to `label`, in order.
  std::vector<Json> payloads_sent(std::string_view label, std::string_view event) const;
  std::string web_view_version = "in-memory web view 1.0";

  // ---- Screen capture ----------------------------------------------------
  struct ScreenMonitorScript {
    Result<std::string> name = std::string("Monitor");
    Result<int32_t> x = 0, y = 0;
    Result<uint32_t> width = 1920u, height = 1080u;
    Result<bool> is_primary = false;
    std::optional<Result<RgbaImage>> image;  // none: a flat image of the monitor's size
  };
  std::vector<ScreenMonitorScript> screen_monitors;
  std::optional<std::string> screen_monitors_error;
  struct ScreenWindowScript {
    uint64_t handle = 0;
    Result<bool> is_minimized = false;
    Result<std::string> title = std::string("Window");
    Result<std::string> app_name = std::string("app");
    Result<int32_t> x = 0, y = 0;
    Result<uint32_t> width = 640u, height = 480u;
  };
  std::vector<ScreenWindowScript> screen_windows;
  std::optional<ScreenCopy> copy_at_press;  // what take_copy_at_press hands over once
  std::optional<std::string> screen_windows_error;

  // ---- Global shortcuts --------------------------------------------------
  struct Registered {
    Shortcut shortcut;
    ShortcutHandler handler;
    ShortcutOptions options;
  };
  std::vector<Registered> registered;       // in registration order
  std::vector<Shortcut> held_by_others;     // refused as taken by another program
  bool shortcuts_suspended = false;         // GlobalShortcutRegistry::set_suspended
  // Delivers a press (and, with `release`, a release) to the handler of the
  // accelerator; false when no such shortcut is registered or all are
  // suspended. A shortcut
  // registered with copy_screen first copies the scripted monitor that holds
  // the pointer (else the first) for ScreenCapture::take_copy_at_press.
  bool press(std::string_view accelerator, bool release = true);
  void copy_screen_at_press();
  // While suspended: a press of `combination`, which another program holds,
  // told to the on_held_elsewhere handler; false when not suspended or none.
  bool press_held_elsewhere(const std::string& combination);
  GlobalShortcutRegistry::HeldElsewhereHandler held_elsewhere;
  bool is_registered(std::string_view accelerator) const;

  // ---- Tray --------------------------------------------------------------
  std::optional<TrayIconOptions> tray_icon;
  // Calls the tray's menu handler with `item_id`; false when no tray was built.
  bool click_tray(const std::string& item_id);

  // ---- Settings store ----------------------------------------------------
  std::map<std::string, std::string> settings_files;  // file name -> text
  std::optional<std::string> settings_open_error;

  // ---- File system -------------------------------------------------------
  std::map<std::filesystem::path, std::vector<uint8_t>> disk;  // file contents, lexically normal paths
  std::vector<std::filesystem::path> folders{"/", "/tmp", "/tmp/vellumin-test"};
  std::filesystem::path temp_folder = "/tmp/vellumin-test";
  std::filesystem::path videos_folder = "/home/user/Videos";  // made on first use
  BaseFolders base_folders{.home = "/home/user",
                           .config = "/home/user/.config",
                           .data = "/home/user/.local/share",
                           .cache = "/home/user/.cache",
                           .runtime = "/run/user/1000",
                           .temp = "/tmp",
                           .desktop = "/home/user/Desktop",
                           .documents = "/home/user/Documents",
                           .downloads = "/home/user/Downloads",
                           .pictures = "/home/user/Pictures",
                           .videos = "/home/user/Videos",
                           .music = "/home/user/Music",
                           .public_share = "/home/user/Public",
                           .templates = "/home/user/Templates",
                           .executable = std::filesystem::path("/opt/vellumin")};

  // ---- Clipboard, links, dialog, autostart, single instance --------------
  std::optional<RgbaImage> clipboard_image;
  std::vector<uint8_t> clipboard_png;  // the PNG bytes handed over with it, if any
  std::vector<std::string> opened_links;  // LinkOpener::open, in order
  std::deque<std::optional<std::string>> dialog_answers;  // none queued: cancelled
  std::vector<SaveDialogOptions> dialogs_shown;
  bool autostart_enabled = false;
  bool another_instance_running = false;
  SecondInstanceCallback second_instance;  // what acquire() was given
  EncoderProfile profile{EncoderProfile::Kind::Gdigrab, {}};

  // ---- Processes ---------------------------------------------------------
  struct ProcessScript {
    std::optional<std::string> spawn_error;  // the start fails with this text
    std::vector<ProcessEvent> on_start;      // delivered at once
    bool ends_by_itself = false;             // then Terminated(exit_code) right away
    std::vector<ProcessEvent> on_quit;       // after "q" on standard input...
    int32_t exit_code = 0;                   // ...then Terminated(exit_code)
    bool finish_on_quit = true;              // false: "q" is ignored (a stuck encoder)
  };
  struct ProcessRecord {
    SidecarCommand command;
    std::string stdin_bytes;
    bool killed = false;
    bool handle_released = false;
    bool ended = false;
    std::shared_ptr<EventStream> events;
    ProcessScript script;
  };
  // Chooses each spawned process's behaviour. Default: "ffprobe" prints
  // `probe_output` and ends; any other process reports written frames
  // ("out_time_us=33333" on standard output) and ends on "q".
  std::function<ProcessScript(const SidecarCommand&)> process_script;
  std::string probe_output = "codec_type=video\nduration=3.000000\n";
  // The folder of the running executable; none: "current executable path has no parent".
  std::optional<std::filesystem::path> executable_dir = std::filesystem::path("/opt/vellumin");
  std::vector<std::shared_ptr<ProcessRecord>> spawned() const;

  // ---- Platform ----------------------------------------------------------
  AppRuntime& runtime() override;
  WindowManager& windows() override;
  PageWindows& page_windows() override;
  CommandBridge& bridge() override;
  ScreenCapture& screen() override;
  GlobalShortcutRegistry& shortcuts() override;
  TrayIcon& tray() override;
  SettingsStore& settings() override;
  SidecarProcess& processes() override;
  FileSystem& files() override;
  ClipboardImageWriter& clipboard() override;
  FileSaveDialog& dialogs() override;
  LinkOpener& opener() override;
  AutostartRegistration& autostart() override;
  SingleInstanceGuard& single_instance() override;
  TaskRuntime& tasks() override;
  EncoderProfile encoder_profile() override { return profile; }

  // Internal: records `entry` and answers the scripted failure, if any.
  Status record(std::string entry);
  std::mutex& lock() const { return mutex_; }
  void add_process(std::shared_ptr<ProcessRecord> record);
  // Internal, with lock() held: queues a task of AppRuntime::run_on_main_loop.
  void queue_main_loop_task(std::function<void()> task);
  void set_quit_request(std::function<void()> quit);
  // Internal: the application that run() assembles.
  App& install(std::unique_ptr<StateRegistry> states, std::unique_ptr<ApplicationContext> context,
               PageHandler pages);

 private:
  struct Services;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  struct FailSwitch {
    std::string error;
    int times;
  };
  std::map<std::string, FailSwitch> fail_;
  std::vector<std::shared_ptr<ProcessRecord>> processes_;
  std::deque<std::function<void()>> main_loop_;
  std::function<void()> quit_request_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<Services> services_;
  StateSetup state_setup_;

  // The application made by app() or run().
  std::unique_ptr<StateRegistry> states_;
  std::unique_ptr<ApplicationContext> context_;
  std::unique_ptr<App> app_;
  PageHandler installed_pages_;
};

}  // namespace vellumin
