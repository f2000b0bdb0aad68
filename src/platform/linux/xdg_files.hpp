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

// The whole file; a missing file is none, any other failure an error, and so
// is anything but a regular file (opening it does not wait on a FIFO).
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Creates `folder` and its missing parents with `mode`; an existing folder is kept.
Status make_folders(const std::filesystem::path& folder, mode_t mode);

// ---- Files kept inside one folder -------------------------------------------
// `name` is a relative path without "." or ".." parts. No symbolic link that
// leads out of `folder` is followed for the folders between (where the kernel
// cannot tell, no link below `folder` is followed); `folder` itself may be a
// link. A link in the file's own place is followed when the user made it in a
// folder only they can change and it leads into a folder that only its owner,
// the user or the system, can change (a dotfiles repository); any other is
// refused.

// At most `limit` + 1 bytes of the file, so a caller can tell a longer file;
// a missing file is none, anything but a regular file an error.
Result<std::optional<std::string>> read_file_in(const std::filesystem::path& folder, const std::filesystem::path& name,
                                                size_t limit);

// write_file_atomically for `name` inside `folder`, which must exist; the
// folders between are made with `folder_mode` where missing.
Status write_file_atomically_in(const std::filesystem::path& folder, const std::filesystem::path& name,
                                std::string_view bytes, mode_t mode, mode_t folder_mode);

// Renames the file (through the user's link, the file it leads to) to
// "<name>.unreadable-<UTC stamp>" beside it, never over another; the new path.
Result<std::filesystem::path> set_aside_in(const std::filesystem::path& folder, const std::filesystem::path& name);

// Removes the temporary files that interrupted writes of `name` left beside it.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::filesystem::path& name);

}  // namespace vellumin
