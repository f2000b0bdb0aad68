#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/settings_store.hpp"

namespace vellumin {

// A store's file name: a relative path inside the settings folder, without
// "." or ".." parts, so a page cannot name a file outside it.
bool valid_store_name(std::string_view name);

// The settings files of one folder, one shared JsonStore per file name. The
// folder is asked for at each first load and created at the first save. No
// symbolic link leads a store out of the folder; the first load of a file
// removes the temporary files that interrupted saves of it left. Any thread.
class XdgSettingsStore final : public SettingsStore {
 public:
  using Folder = std::function<Result<std::filesystem::path>()>;
  explicit XdgSettingsStore(Folder folder) : folder_(std::move(folder)) {}

  Result<std::shared_ptr<JsonStore>> load(std::string_view file_name) override;
  // The store of `file_name` when it is already open.
  std::shared_ptr<JsonStore> find(std::string_view file_name) const;
  // Reads the file of an open store again, replacing what is in memory.
  Status reload(std::string_view file_name);

 private:
  // The settings folder, once `file_name` is known to be a name inside it.
  Result<std::filesystem::path> folder_of(std::string_view file_name) const;

  Folder folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JsonStore>, std::less<>> stores_;
};

}  // namespace vellumin
