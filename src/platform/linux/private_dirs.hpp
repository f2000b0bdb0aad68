#pragma once
#include <filesystem>

#include "platform/result.hpp"

namespace vellumin {

// $TMPDIR (or /tmp) joined with "vellumin-<uid>", created 0700 if missing.
// An existing entry that is a symlink, not a folder, not ours or open to
// others is refused (another user could have planted it): a private folder
// "vellumin-<uid>-XXXXXX" beside it takes its place, the same one for every
// process, and standard error says so once.
Result<std::filesystem::path> private_temp_dir();

// The same check for a given base folder; for tests.
Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base);

// $XDG_RUNTIME_DIR joined with "vellumin" (the same checks), else the private
// temporary folder: for small files other programs read, such as the tray icon.
Result<std::filesystem::path> private_runtime_dir();

}  // namespace vellumin
