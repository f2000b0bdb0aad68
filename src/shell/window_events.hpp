#pragma once
#include <string_view>

#include "platform/app.hpp"

namespace vellumin {

// What becomes of a window the user closes, or that leaves the screen. A
// closed window hides, so it can be opened again with what its page holds;
// the recorder first ends a running recording as its stop key does, and the
// overlay gives up its capture. A key-capture field of a window off the
// screen waits no more: the global shortcuts come back.
void on_window_event(App& app, std::string_view label, WindowEvent event);

}  // namespace vellumin
