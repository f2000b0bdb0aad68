// The dispatcher's argument checks: the first byte picks a command, the rest
// is its argument object. Every request is answered once, with a value or an
// error text, on the in-memory platform.
#include <string>

#include "fuzz.hpp"
#include "lib/dispatcher.hpp"
#include "test_platform.hpp"

namespace {
// The asynchronous two wait for the encoder, which the memory platform never ends.
const char* const kCommands[] = {
    "capture_fullscreen", "save_png",           "save_base64",           "copy_image",
    "start_capture",      "cancel_capture",     "set_shortcuts",         "overlay_ready",
    "show_recorder",      "move_recorder",      "arm_recording_keys",    "disarm_recording_keys",
    "start_video_recording", "discard_video_recording", "save_recording", "list_monitors",
    "list_windows",       "no_such_command",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  if (size == 0) return 0;
  const char* command = kCommands[data[0] % std::size(kCommands)];
  auto args = parse_json(fuzz::text_of(data + 1, size - 1));
  if (!args) return 0;
  TestPlatform platform;
  auto answer = platform.call(invoke_handler, command, std::move(*args), "main", 1000);
  VELLUMIN_FUZZ_EXPECT(answer.has_value() || !answer.error().empty());
  VELLUMIN_FUZZ_EXPECT(answer || answer.error() != "no answer");
  return 0;
}
