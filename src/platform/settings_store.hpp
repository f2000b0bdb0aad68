#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/json_store.hpp"
#include "platform/result.hpp"

namespace vellumin {

// One store per file name: load() gives back the store already open for that
// name, else opens it. A missing file or one that is not a JSON object gives an
// empty store; the open fails only when the folder cannot be used or the name
// is not valid_store_name's (invalid_store_name_text). Any thread.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual Result<std::shared_ptr<JsonStore>> load(std::string_view file_name) = 0;
  // The store of `file_name` when it is already open, else null.
  virtual std::shared_ptr<JsonStore> find(std::string_view file_name) const = 0;
  // Reads the file of an open store again, replacing what is in memory;
  // fails for a store that is not open: "store NAME is not loaded".
  virtual Status reload(std::string_view file_name) = 0;
};

// A store's file name: a relative path inside the settings folder, without
// "." or ".." parts, so a page cannot name a file outside it.
bool valid_store_name(std::string_view name);
// What a store refuses a name with that is not valid.
std::string invalid_store_name_text(std::string_view name);

}  // namespace vellumin
