#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellumin {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;  // a file name, or a path
  std::vector<FileFilter> filters;
  std::optional<std::string> parent_label;  // the window the dialog belongs to
};

// The native save dialog; asks before it replaces a file. Event-loop thread;
// `done` runs there too, with the chosen path or none when cancelled.
class FileSaveDialog {
 public:
  virtual ~FileSaveDialog() = default;
  virtual void save(SaveDialogOptions options,
                    std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace vellumin
