#pragma once
// Files of the XDG base folders: where they live and how they are replaced.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vellumin {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
Result<std::filesystem::path> xdg_config_home();

// Replaces `path` with `bytes` so a reader finds the old file or the new one,
// never part of either, also after a crash: a temporary file in the same
// folder, written, flushed to disk, then renamed over `path`. The folder must
// exist. On failure `path` is untouched and no temporary file is left.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The whole file; a missing file is none, any other failure an error.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Creates `folder` and its missing parents with `mode`; an existing folder is kept.
Status make_folders(const std::filesystem::path& folder, mode_t mode);

}  // namespace vellumin
