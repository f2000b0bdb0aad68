#include "platform/linux/xdg_settings_store.hpp"

#include <sys/stat.h>

#include "platform/linux/xdg_files.hpp"

namespace vellumin {

Result<std::filesystem::path> XdgSettingsStore::folder_of(std::string_view file_name) const {
  if (!valid_store_name(file_name)) return fail(invalid_store_name_text(file_name));
  auto folder = folder_();
  if (!folder) return fail(folder.error());
  std::error_code ec;
  auto status = std::filesystem::status(*folder, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    return fail("cannot use the settings folder " + folder->string() + ": " + os_error_text(ENOTDIR));
  return *folder;
}

Result<std::shared_ptr<JsonStore>> XdgSettingsStore::load(std::string_view file_name) {
  std::lock_guard guard(mutex_);
  if (auto it = stores_.find(file_name); it != stores_.end()) return it->second;
  auto folder = folder_of(file_name);
  if (!folder) return fail(folder.error());
  std::filesystem::path name{std::string(file_name)};
  // The first load comes before any save of this file in this process: a
  // temporary file beside it is what an interrupted save left.
  remove_stale_temporaries(*folder, name);
  // A file that is not there yet gives an empty store; one that is not a
  // JSON object is set aside; one that cannot be read at all fails the load,
  // so that no save replaces it behind the user's back.
  auto store = JsonStore::open(
      std::string(file_name),
      SettingsFile{
          .read = [folder = *folder, name] { return read_file_in(folder, name, kMaxSettingsBytes); },
          .write = [folder = *folder, name](const std::string& content) -> Status {
            if (auto made = make_folders(folder, 0700); !made) return made;
            return write_file_atomically_in(folder, name, content, 0600, 0700);
          },
          .set_aside = [folder = *folder, name]() -> Result<std::string> {
            auto aside = set_aside_in(folder, name);
            if (!aside) return fail(aside.error());
            return aside->string();
          }});
  if (!store) return fail(store.error());
  stores_.emplace(std::string(file_name), *store);
  return *store;
}
std::shared_ptr<JsonStore> XdgSettingsStore::find(std::string_view file_name) const {
  std::lock_guard guard(mutex_);
  auto it = stores_.find(file_name);
  return it == stores_.end() ? nullptr : it->second;
}

Status XdgSettingsStore::reload(std::string_view file_name) {
  auto store = find(file_name);
  if (!store) return fail("store " + std::string(file_name) + " is not loaded");
  return store->reload();
}

}  // namespace vellumin
