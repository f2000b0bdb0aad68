// The arguments of the platform operations the pages may call: the first
// byte picks an operation and the window it comes from, the rest is its
// argument object. Each is answered once, with a value or an error text,
// through the access check as a page's post, on the in-memory platform.
#include <string>

#include "fuzz.hpp"
#include "test_platform.hpp"

namespace {
const char* const kOperations[] = {
    "plugin:window|set_size",          "plugin:window|set_position",   "plugin:window|show",
    "plugin:window|hide",              "plugin:window|close",          "plugin:window|inner_size",
    "plugin:window|monitor_from_point", "plugin:window|set_always_on_top", "plugin:window|set_ignore_cursor_events",
    "plugin:window|is_visible",        "plugin:window|current_monitor", "plugin:webview|webview_size",
    "plugin:event|listen",             "plugin:event|unlisten",        "plugin:event|emit",
    "plugin:event|emit_to",            "plugin:store|load",            "plugin:store|get",
    "plugin:store|set",                "plugin:store|save",            "plugin:store|delete",
    "plugin:store|get_store",          "plugin:store|keys",            "plugin:resources|close",
    "plugin:path|join",                "plugin:path|basename",         "plugin:path|dirname",
    "plugin:path|extname",             "plugin:path|normalize",        "plugin:path|resolve",
    "plugin:path|resolve_directory",   "plugin:path|is_absolute",      "plugin:dialog|save",
    "plugin:dialog|message",           "plugin:autostart|is_enabled",  "plugin:app|version",
    "plugin:fs|exists",                "plugin:opener|open_url",       "plugin:image|new",
};
const char* const kLabels[] = {"main", "overlay", "settings", "recorder"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  if (size == 0) return 0;
  const char* operation = kOperations[data[0] % std::size(kOperations)];
  const char* label = kLabels[(data[0] / std::size(kOperations)) % std::size(kLabels)];
  auto args = parse_json(fuzz::text_of(data + 1, size - 1));
  if (!args) return 0;
  TestPlatform platform;
  platform.settings_files["settings.json"] = "{}";
  if (run(platform) != 0) return 0;
  auto answer = platform.call(operation, std::move(*args), label, 1000);
  VELLUMIN_FUZZ_EXPECT(answer.has_value() || !answer.error().empty());
  VELLUMIN_FUZZ_EXPECT(answer || answer.error() != "no answer");
  return 0;
}
