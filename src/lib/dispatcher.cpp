/*
 * Turns a page's named request into a call of the program's capture, hotkey, recording and window
 * functions, and answers it. invoke_handler finds the name in kCommands through find_command. Each
 * command reads its arguments with an Args reader and returns at the first refusal, which Args has
 * already answered. Otherwise it passes its result to answer, which builds the JSON reply through
 * the to_json overloads. The fullscreen capture and the audio-device, stop and save recording
 * commands move the request into a callback or task that answers it when the work ends, so the
 * caller's Request is left moved-from.
 */
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "capture/fullscreen.hpp"
#include "capture/image_output.hpp"
#include "capture/lists.hpp"
#include "capture/overlay.hpp"
#include "hotkeys/hotkeys.hpp"
#include "recording/audio_devices.hpp"
#include "recording/recorder_window.hpp"
#include "recording/recording.hpp"
#include "recording/recording_keys.hpp"
#include "shell/tray.hpp"
#include "shell/window_shape.hpp"

namespace vellumin {

namespace {

// ---- Argument errors ---------------------------------------------------

std::string dump(const Json& value) {
  // Compact text with no indent and non-ASCII bytes kept as they are; invalid UTF-8 is replaced
  // instead of throwing, so an error message can be built from any value.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The value that was found, in the words of the mismatch descriptions.
std::string found(const Json& value) {
  // Scalars show their value and containers are only named, so a large argument never lands in a
  // message. For example, 3 gives "integer `3`", and "a" gives "string \"a\"" because a string's
  // dump already carries its quotes.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + dump(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + dump(value) + "`";
    case Json::value_t::number_float: return "floating point `" + dump(value) + "`";
    case Json::value_t::string: return "string " + dump(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // A discarded value has no wording of its own and falls through to the generic text below.
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

// For a value of the wrong JSON kind. invalid_value below is for the right kind with a refused
// value: 70000 read as a u16 gives "invalid value: integer `70000`, expected u16".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + found(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + found(value) + ", expected " + std::string(expected);
}

// ---- Conversions: the value, or the reason it was refused ----------------

template <class T>
using Converted = std::expected<T, std::string>;

// Copies the string; used where the Json is const, such as the two items of a binding pair.
Converted<std::string> to_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// A command owns its arguments: a text is taken, not copied (an image's
// base64 can be hundreds of megabytes).
Converted<std::string> take_text(Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  // get_ref gives the stored string itself, so the move leaves the argument an empty string, and a
  // second read of the same key would find it empty.
  return std::move(value.get_ref<std::string&>());
}

// A path as the page wrote it: a NUL would end it early for the system, so
// "a/nul\u0000tail" would write "a/nul" and be answered as the longer name.
Converted<std::string> take_path(Json& value) {
  auto text = take_text(value);
  // Only a successful text is checked; a refusal from take_text passes through unchanged. The
  // message is built from a fresh Json(*text) because the argument itself was emptied by the move.
  if (text && text->find('\0') != std::string::npos)
    return std::unexpected(invalid_value(Json(*text), "a path without a NUL character"));
  return text;
}

// Integers only as JSON writes them: a number with a fraction or an exponent
// is read as floating point and refused, even when its value is whole.
template <class T>
Converted<T> to_integer(const Json& value, std::string_view expected) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // Non-negative integers are stored as number_unsigned, so only the upper bound can fail here:
  // 4294967296 read as a u32 is refused.
  if (value.type() == Json::value_t::number_unsigned) {
    uint64_t n = value.get<uint64_t>();
    if (n > uint64_t(hi)) return std::unexpected(invalid_value(value, expected));
    return T(n);
  }
  if (value.type() == Json::value_t::number_integer) {
    int64_t n = value.get<int64_t>();
    // Negatives are compared with lo in int64_t, and non-negatives go through uint64_t, so the hi
    // of a uint64_t compares without overflow. For uint32_t lo is 0, so -1 is refused.
    if (n < int64_t(lo) || (n >= 0 && uint64_t(n) > uint64_t(hi)))
      return std::unexpected(invalid_value(value, expected));
    return T(n);
  }
  // Floats, strings and everything else are the wrong type: 3.0 or "3" read as i32 gives "invalid
  // type: floating point `3.0`, expected i32" or the string form.
  return std::unexpected(invalid_type(value, expected));
}

Converted<double> to_f64(const Json& value) {
  // Any JSON number counts, integers included, so 3 reads as 3.0.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

// Each element must be a two-item array of strings, [id, accelerator]. The first bad element
// refuses the whole list, so no partial list is returned; an empty list is accepted and gives no
// bindings.
Converted<std::vector<HotkeyBinding>> to_bindings(const Json& value) {
  constexpr std::string_view kPair = "a tuple of size 2";
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<HotkeyBinding> bindings;
  bindings.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_array()) return std::unexpected(invalid_type(element, kPair));
    if (element.size() != 2)
      return std::unexpected("invalid length " + std::to_string(element.size()) + ", expected " +
                             std::string(kPair));
    auto id = to_text(element[0]);
    if (!id) return std::unexpected(id.error());
    auto accelerator = to_text(element[1]);
    if (!accelerator) return std::unexpected(accelerator.error());
    bindings.push_back({std::move(*id), std::move(*accelerator)});
  }
  return bindings;
}

// [x, y, width, height] in logical pixels; width and height at least 0.
Converted<std::vector<LogicalRect>> to_rects(const Json& value) {
  constexpr std::string_view kRect = "a rectangle [x, y, width, height]";
  // The expected text names null because nullable_rects answers null itself before this is
  // reached.
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence or null"));
  std::vector<LogicalRect> rects;
  rects.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_array()) return std::unexpected(invalid_type(element, kRect));
    if (element.size() != 4)
      return std::unexpected("invalid length " + std::to_string(element.size()) + ", expected " + std::string(kRect));
    double v[4];
    // Each of the four items must be a JSON number; x and y may be negative or fractional.
    for (size_t i = 0; i < 4; ++i) {
      auto number = to_f64(element[i]);
      if (!number) return std::unexpected(number.error());
      v[i] = *number;
    }
    // A width or height of 0 passes; only negatives are refused, e.g. [0, 0, -1, 5].
    if (v[2] < 0 || v[3] < 0)
      return std::unexpected(invalid_value(element, "a width and a height of at least 0"));
    rects.push_back({v[0], v[1], v[2], v[3]});
  }
  return rects;
}

// Reads a command's arguments in order. The first refusal answers the
// request; every later read is skipped, and the command must not run.
class Args {
 public:
  // Keeps a reference: the request must outlive the reader, which answers it at the first refusal.
  explicit Args(Request& request) : request_(request) {}

  // On a refusal the command gets an empty string, 0 or an empty list as a placeholder, so it must
  // check refused() before using any value.
  std::string text(std::string_view key) { return read(key, take_text).value_or(std::string()); }
  std::string path(std::string_view key) { return read(key, take_path).value_or(std::string()); }

  // Unlike read, an absent or null key is no error here. The string is copied, not taken.
  std::optional<std::string> optional_text(std::string_view key) {
    if (refused_) return std::nullopt;
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      refuse(key, invalid_type(*value, "a string or null"));
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  int32_t i32(std::string_view key) {
    return read(key, [](const Json& v) { return to_integer<int32_t>(v, "i32"); }).value_or(0);
  }
  uint32_t u32(std::string_view key) {
    return read(key, [](const Json& v) { return to_integer<uint32_t>(v, "u32"); }).value_or(0);
  }
  // Absent or null (none), else a u16.
  std::optional<uint16_t> optional_u16(std::string_view key) {
    if (refused_) return std::nullopt;
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    // The key is present here, so only a wrong type or a value past 65535 can refuse.
    return read(key, [](const Json& v) { return to_integer<uint16_t>(v, "u16"); });
  }
  double f64(std::string_view key) { return read(key, to_f64).value_or(0.0); }
  std::vector<HotkeyBinding> bindings(std::string_view key) {
    return read(key, to_bindings).value_or(std::vector<HotkeyBinding>{});
  }

  // Present, and either null (none) or a list of rectangles.
  std::optional<std::vector<LogicalRect>> nullable_rects(std::string_view key) {
    if (refused_) return std::nullopt;
    const Json* value = find(key);
    // An absent key is not "none": it goes on into read and is refused as missing.
    if (value && value->is_null()) return std::nullopt;
    return read(key, to_rects);
  }

  // True when an argument was refused; the request has been answered then.
  bool refused() const { return refused_; }

 private:
  // The converter returns a Converted<T>, whose value_type fixes the result type. The Json is
  // passed non-const so take_text can move out of it. Every read is skipped once an earlier one
  // refused, so only the first error answers the request.
  template <class Convert>
  auto read(std::string_view key, Convert convert) -> std::optional<
      typename std::invoke_result_t<Convert, Json&>::value_type> {
    if (refused_) return std::nullopt;
    Json* value = find(key);
    if (!value) {
      // For a missing path on save_png, refuse answers "invalid args `path` for command
      // `save_png`: command save_png missing required key path".
      refuse(key, "command " + request_.command + " missing required key " + std::string(key));
      return std::nullopt;
    }
    auto converted = convert(*value);
    if (!converted) {
      refuse(key, converted.error());
      return std::nullopt;
    }
    return std::move(*converted);
  }

  Json* find(std::string_view key) {
    // Args that are not an object make every key missing.
    if (!request_.args.is_object()) return nullptr;
    auto it = request_.args.find(std::string(key));
    return it == request_.args.end() ? nullptr : &*it;
  }

  void refuse(std::string_view key, const std::string& reason) {
    // Set before answering, so every later read returns early and the request is answered only
    // once.
    refused_ = true;
    request_.respond(fail("invalid args `" + std::string(key) + "` for command `" +
                          request_.command + "`: " + reason));
  }

  Request& request_;
  bool refused_ = false;
};

// ---- Answers -------------------------------------------------------------

Json to_json(const std::string& text) { return text; }

// Taken by value, so the data URL moves into the JSON instead of being copied.
Json to_json(CaptureResult capture) {
  Json out = Json::object();
  out["data_url"] = std::move(capture.data_url);
  out["width"] = capture.width;
  out["height"] = capture.height;
  return out;
}

Json to_json(const MonitorInfo& monitor) {
  Json out = Json::object();
  out["name"] = monitor.name;
  out["x"] = monitor.x;
  out["y"] = monitor.y;
  out["width"] = monitor.width;
  out["height"] = monitor.height;
  out["is_primary"] = monitor.is_primary;
  return out;
}

Json to_json(const WindowInfo& window) {
  Json out = Json::object();
  out["id"] = window.id;
  out["title"] = window.title;
  out["app_name"] = window.app_name;
  out["x"] = window.x;
  out["y"] = window.y;
  out["width"] = window.width;
  out["height"] = window.height;
  return out;
}

// A list becomes an array in the same order, each element written by the matching overload above;
// list_monitors and list_windows are answered this way.
template <class T>
Json to_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// A success carries no value and is answered with null; a failure is answered with its message.
void answer(Request& request, const Status& status) {
  if (status) request.respond(Json(nullptr));
  else request.respond(fail(status.error()));
}

// Taken by value and moved on: a screenshot's answer is megabytes.
template <class T>
void answer(Request& request, Result<T> result) {
  // The value is moved, so to_json receives an rvalue; for a CaptureResult that selects the
  // by-value overload and moves the data URL on.
  if (result) request.respond(to_json(std::move(*result)));
  else request.respond(fail(std::move(result.error())));
}

// ---- The commands ----------------------------------------------------------

// Answered when the PNG is encoded, from a worker: the main loop keeps
// drawing the overlay meanwhile.
void capture_fullscreen_command(App& app, Request& request) {
  // The request moves into a shared pointer because the callback runs after this function returns
  // and may be copied; the caller's request is left moved-from.
  auto pending = std::make_shared<Request>(std::move(request));
  capture_fullscreen(app, [pending](Result<CaptureResult> result) { answer(*pending, std::move(result)); });
}

void save_png_command(App& app, Request& request) {
  Args in(request);
  auto path = in.path("path");
  auto data_url = in.text("dataUrl");
  // Both keys are read before this check, so with a missing path and a bad dataUrl only the path
  // is reported.
  if (in.refused()) return;
  answer(request, save_png(app, path, data_url));
}

void save_base64_command(App& app, Request& request) {
  Args in(request);
  auto path = in.path("path");
  auto b64 = in.text("b64");
  if (in.refused()) return;
  answer(request, save_base64(app, path, b64));
}

void copy_image_command(App& app, Request& request) {
  Args in(request);
  auto data_url = in.text("dataUrl");
  if (in.refused()) return;
  answer(request, copy_image(app, data_url));
}

void start_capture_command(App& app, Request& request) {
  Args in(request);
  auto mode = in.text("mode");
  if (in.refused()) return;
  answer(request, start_capture(app, mode));
}

void cancel_capture_command(App& app, Request& request) { answer(request, cancel_capture(app)); }

void reveal_window_command(App& app, Request& request) {
  Args in(request);
  auto mark = in.optional_u16("mark");
  if (in.refused()) return;
  // The mark, if given, goes with the label of the window that asked.
  answer(request, reveal_window(app, request.window_label, mark));
}

void set_shortcuts_command(App& app, Request& request) {
  Args in(request);
  auto bindings = in.bindings("bindings");
  if (in.refused()) return;
  answer(request, set_shortcuts(app, bindings));
}

// hotkey_status returns the list itself and no error, so it is answered as it is.
void hotkey_status_command(App& app, Request& request) { request.respond(hotkey_status(app)); }

void overlay_ready_command(App& app, Request& request) {
  // app.state<T> finds the record that register_states added at start-up.
  answer(request, overlay_ready(app, app.state<OverlayState>()));
}

void show_recorder_command(App& app, Request& request) { answer(request, show_recorder(app)); }

void move_recorder_command(App& app, Request& request) {
  Args in(request);
  auto x = in.i32("x");
  auto y = in.i32("y");
  auto width = in.u32("width");
  auto height = in.u32("height");
  if (in.refused()) return;
  // x and y are i32 and may be negative; width and height are u32, so a width of -1 is refused
  // before move_recorder runs.
  answer(request, move_recorder(app, x, y, width, height));
}

void arm_recording_keys_command(App& app, Request& request) {
  Args in(request);
  auto pause = in.text("pause");
  auto stop = in.text("stop");
  auto discard = in.text("discard");
  if (in.refused()) return;
  // arm_recording_keys returns no status, so success is answered once it has run.
  arm_recording_keys(app, pause, stop, discard);
  answer(request, Status{});
}

void disarm_recording_keys_command(App& app, Request& request) {
  answer(request, disarm_recording_keys(app));
}

void start_video_recording_command(App& app, Request& request) {
  RecState& state = app.state<RecState>();
  Args in(request);
  // The four f64 values accept any JSON number and fps must fit a u32; audioDevice may be absent
  // or null for none.
  auto nx = in.f64("nx");
  auto ny = in.f64("ny");
  auto nw = in.f64("nw");
  auto nh = in.f64("nh");
  auto fps = in.u32("fps");
  auto audio_device = in.optional_text("audioDevice");
  if (in.refused()) return;
  answer(request,
         start_video_recording(app, state, nx, ny, nw, nh, fps, std::move(audio_device)));
}

// The task owns the request and answers it from a worker thread.
asio::awaitable<void> stop_video_recording_task(App& app, Request request) {
  // The request is kept in the coroutine frame across the co_await and answered with the awaited
  // result.
  auto result = co_await stop_video_recording(app, app.state<RecState>());
  answer(request, std::move(result));
}

void stop_video_recording_command(App& app, Request& request) {
  // The task takes the request over, and only the task answers it.
  app.tasks().spawn(stop_video_recording_task(app, std::move(request)));
}

void discard_video_recording_command(App& app, Request& request) {
  // Success is answered once discard_video_recording returns.
  discard_video_recording(app, app.state<RecState>());
  answer(request, Status{});
}

void recording_status_command(App& app, Request& request) {
  request.respond(recording_status(app, app.state<RecState>()));
}

// A recording is often gigabytes: copied on a worker, the main loop and
// every page go on meanwhile, and the recorder page hears how far it is.
asio::awaitable<void> save_recording_task(App& app, std::string temp, std::string dest, Request request) {
  // Progress goes out at most once every 250 ms. A call 100 ms after the start sends nothing; one
  // at 260 ms sends and moves next to 510 ms.
  static constexpr auto kProgressEvery = std::chrono::milliseconds(250);
  auto next = std::chrono::steady_clock::now() + kProgressEvery;
  // next and app are captured by reference. This is sound because save_recording is called
  // directly, not awaited, and the lambda is used only while that call runs.
  auto progress = [&app, &next](uint64_t copied, uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + kProgressEvery;
    Json payload{{"copied", copied}, {"total", total}};
    // The emit is posted to the main loop and may run after the copy has ended, so payload is
    // captured by value instead of referring to the lambda's locals.
    app.runtime().run_on_main_loop(
        [&app, payload] { (void)app.bridge().emit_to("recorder", "rec:save-progress", payload); });
  };
  // save_recording runs to its end inside this task, and its result is the answer.
  answer(request, save_recording(app, temp, dest, progress));
  co_return;
}

void save_recording_command(App& app, Request& request) {
  Args in(request);
  // Both paths are refused if they contain a NUL. They move into the task together with the
  // request.
  auto temp = in.path("temp");
  auto dest = in.path("dest");
  if (in.refused()) return;
  app.tasks().spawn(save_recording_task(app, std::move(temp), std::move(dest), std::move(request)));
}

asio::awaitable<void> list_audio_devices_task(App& app, Request request) {
  // The request is kept in the coroutine frame until the awaited list arrives.
  auto result = co_await list_audio_devices(app);
  answer(request, std::move(result));
}

void list_audio_devices_command(App& app, Request& request) {
  app.tasks().spawn(list_audio_devices_task(app, std::move(request)));
}

void set_window_shape_command(App& app, Request& request) {
  Args in(request);
  // The key must be present: null passes none to set_window_shape, a list passes the rectangles,
  // and an absent key is refused.
  auto rects = in.nullable_rects("rects");
  if (in.refused()) return;
  // A page shapes only the window it runs in.
  answer(request, set_window_shape(app, request.window_label, rects));
}

// A page suspends and resumes the shortcuts for its own window only.
void suspend_shortcuts_command(App& app, Request& request) {
  // The label comes from the request itself, not from its arguments.
  answer(request, suspend_shortcuts(app, app.state<KeyCaptureState>(), request.window_label));
}

void resume_shortcuts_command(App& app, Request& request) {
  answer(request, resume_shortcuts(app, app.state<KeyCaptureState>(), request.window_label));
}

void list_monitors_command(App& app, Request& request) { answer(request, list_monitors(app)); }

void list_windows_command(App& app, Request& request) { answer(request, list_windows(app)); }

// true or false once the platform knows whether a tray shows the icon, else null.
void tray_status_command(App& app, Request& request) {
  const std::optional<bool>& shown = app.state<TrayState>().shown;
  // An unknown state answers {"shown": null}, and a known hidden icon answers {"shown": false}.
  request.respond(Json{{"shown", shown ? Json(*shown) : Json(nullptr)}});
}

// A name and a plain function pointer, so the table below can be constexpr.
struct Command {
  std::string_view name;
  void (*run)(App&, Request&);
};

// The order does not affect lookup, but names must be unique, since find_command returns the first
// entry of the right length that matches.
constexpr Command kCommands[] = {
    {"capture_fullscreen", capture_fullscreen_command},
    {"save_png", save_png_command},
    {"save_base64", save_base64_command},
    {"copy_image", copy_image_command},
    {"start_capture", start_capture_command},
    {"cancel_capture", cancel_capture_command},
    {"set_shortcuts", set_shortcuts_command},
    {"hotkey_status", hotkey_status_command},
    {"overlay_ready", overlay_ready_command},
    {"show_recorder", show_recorder_command},
    {"move_recorder", move_recorder_command},
    {"arm_recording_keys", arm_recording_keys_command},
    {"disarm_recording_keys", disarm_recording_keys_command},
    {"start_video_recording", start_video_recording_command},
    {"stop_video_recording", stop_video_recording_command},
    {"discard_video_recording", discard_video_recording_command},
    {"save_recording", save_recording_command},
    {"recording_status", recording_status_command},
    {"list_audio_devices", list_audio_devices_command},
    {"list_monitors", list_monitors_command},
    {"list_windows", list_windows_command},
    {"set_window_shape", set_window_shape_command},
    {"reveal_window", reveal_window_command},
    {"suspend_shortcuts", suspend_shortcuts_command},
    {"resume_shortcuts", resume_shortcuts_command},
    {"tray_status", tray_status_command},
};

// Evaluated at compile time from the table; it sizes the by-length index, which then has one slot
// per possible name length.
constexpr size_t kLongestName = [] {
  size_t longest = 0;
  for (const auto& command : kCommands) longest = std::max(longest, command.name.size());
  return longest;
}();

// Exact, case-sensitive match of the whole name; the length picks the few
// candidates whose bytes are compared.
const Command* find_command(std::string_view name) {
  // Initialised once, on the first call. Slot i holds pointers to the commands whose names are i
  // bytes long.
  static const auto by_length = [] {
    std::array<std::vector<const Command*>, kLongestName + 1> table;
    for (const auto& command : kCommands) table[command.name.size()].push_back(&command);
    return table;
  }();
  // A name longer than every command falls outside the table and is reported as not found, so the
  // index is never read past its end.
  if (name.size() >= by_length.size()) return nullptr;
  for (const Command* command : by_length[name.size()])
    if (command->name == name) return command;
  return nullptr;
}

}  // namespace

// A found command may move the request away and answer it later, so the caller must not use the
// request after a true return.
bool invoke_handler(App& app, Request& request) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  command->run(app, request);
  return true;
}

}  // namespace vellumin
