/*
 * Validates store file names as relative slash-separated paths with no empty, "." or ".." part,
 * and builds the text that refuses any other name.
 */
#include "platform/settings_store.hpp"

namespace vellumin {

bool valid_store_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "a//b" and "a/" leave an empty part here, so both fail.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string invalid_store_name_text(std::string_view name) {
  return "invalid store path \"" + std::string(name) + "\": a file name inside the settings folder is expected";
}

}  // namespace vellumin
