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

// The settings files of one folder, one shared JsonStore per file name. The
// folder is asked for at each first load and created at the first save. No
// symbolic link leads a store out of the folder; the first load of a file
// removes the temporary files that interrupted saves of it left. Any thread.
class XdgSettingsStore final : public SettingsStore {
 public:
  using Folder = std::function<Result<std::filesystem::path>()>;
  explicit XdgSettingsStore(Folder folder) : folder_(std::move(folder)) {}

  Result<std::shared_ptr<JsonStore>> load(std::string_view file_name) override;
  std::shared_ptr<JsonStore> find(std::string_view file_name) const override;
  Status reload(std::string_view file_name) override;

 private:
  // The settings folder, once `file_name` is known to be a name inside it.
  Result<std::filesystem::path> folder_of(std::string_view file_name) const;

  Folder folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JsonStore>, std::less<>> stores_;
};

}  // namespace vellumin
