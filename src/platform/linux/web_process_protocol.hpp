#pragma once
// Between the program and its part in the web process (web_process/): the
// frozen screen a window shows behind its page, handed to that page as
// pixels. A data URL of a screen is megabytes of base64 to build, send,
// parse and decode as a PNG; this is one copy out of shared memory.
#include <string_view>

namespace vellumin {

// The page's address in every window.
inline constexpr std::string_view kPageOrigin = "vellumin://localhost/";

// The user message the program sends a view's page each time its window's
// frozen screen changes: parameters (uu) width and height, and one file
// descriptor of memory holding width x height RGBA pixels, not
// premultiplied, rows top to bottom; or no parameters and no descriptor
// when the window shows none.
inline constexpr char kFrozenScreenMessage[] = "vellumin:frozen-screen";

// The function our own top-level documents find on their global object: it
// answers { width, height, pixels } (pixels a Uint8ClampedArray of the page's
// own: the one it passed, if that is of the right length) for the frozen
// screen the window shows now, or null.
inline constexpr char kFrozenScreenFunction[] = "__VELLUMIN_FROZEN_SCREEN__";

// Where the program finds the module, beside its executable.
inline constexpr char kWebProcessFolder[] = "web-process";

}  // namespace vellumin
