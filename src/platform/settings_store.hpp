#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vellumin {

// One JSON key-value store, kept in memory and written whole on save().
// Shared by the pages and the native side; safe to use from any thread.
class JsonStore {
 public:
  using Persist = std::function<Status(const std::string& text)>;

  // `text` is the file's content; anything but a JSON object gives an empty store.
  JsonStore(std::string_view text, Persist persist);

  std::optional<Json> get(std::string_view key) const;
  void set(std::string key, Json value);
  bool has(std::string_view key) const;
  bool remove(std::string_view key);
  void clear();
  std::vector<std::string> keys() const;
  Json entries() const;  // the whole store as a JSON object
  size_t length() const;
  // Replaces the content with the file's text again (a missing file: empty).
  void reset(std::string_view text);
  Status save() const;

 private:
  mutable std::mutex mutex_;
  Json data_ = Json::object();
  Persist persist_;
};

// One store per file name: load() gives back the store already open for that
// name, else opens it. A missing file or one that is not a JSON object gives an
// empty store; the open fails only when the folder cannot be used.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual Result<std::shared_ptr<JsonStore>> load(std::string_view file_name) = 0;
};

}  // namespace vellumin
