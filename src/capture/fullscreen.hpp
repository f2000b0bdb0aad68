#pragma once
#include "platform/app.hpp"

namespace vellumin {

Result<CaptureResult> capture_fullscreen(App& app);

}  // namespace vellumin
