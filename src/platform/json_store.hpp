#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vellumin {

// A settings file larger than this is not read (a 104 MB one took 634 MB and
// 10-15 s) and the store does not write one.
inline constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

// One JSON key-value store, kept in memory and written whole on save().
// Shared by the pages and the native side; safe to use from any thread.
class JsonStore {
 public:
  using Persist = std::function<Status(const std::string& text)>;

  // `text` is the content of the file `name`; anything but a JSON object
  // gives an empty store. A text too large (kMaxSettingsBytes) or nested too
  // deep (kMaxJsonDepth) to be read also says so on standard error, in one
  // "[settings] " line: the user's settings are set aside, not just empty.
  JsonStore(std::string name, std::string_view text, Persist persist);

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
  // Fails, keeping the file as it was, when the text would be larger than kMaxSettingsBytes.
  Status save() const;

 private:
  Json parse_object(std::string_view text) const;

  std::string name_;
  mutable std::mutex mutex_;
  Json data_ = Json::object();
  Persist persist_;
};

}  // namespace vellumin
