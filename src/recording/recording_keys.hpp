/*
 * Swaps the capture hotkeys for the recorder's pause, stop and discard keys, and back.
 */
#pragma once
#include <string>

#include "platform/app.hpp"

namespace vellumin {

void arm_recording_keys(App& app, const std::string& pause, const std::string& stop,
                        const std::string& discard);
Status disarm_recording_keys(App& app);

}  // namespace vellumin
