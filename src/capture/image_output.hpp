/*
 * Declares the image output calls; each takes the app, and save_png and copy_image take a data
 * URL.
 */
#pragma once
#include <string>

#include "platform/app.hpp"

namespace vellumin {

Result<std::string> save_png(App& app, const std::string& path, const std::string& data_url);
Result<std::string> save_base64(App& app, const std::string& path, const std::string& b64);
Status copy_image(App& app, const std::string& data_url);

}  // namespace vellumin
