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

// A settings file larger than this is not read (a 104 MB one took 634 MB and
// 10-15 s) and the store does not write one.
inline constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

// The file behind a store.
struct SettingsFile {
  // Its text now, at most kMaxSettingsBytes + 1 bytes of it; none when there is no file.
  std::function<Result<std::optional<std::string>>()> read;
  std::function<Status(const std::string& text)> write;
  // Moves a file that cannot be read out of the way, where the user finds
  // it; what it is called now.
  std::function<Result<std::string>()> set_aside;
};

// Why a settings text cannot be read ("is not valid JSON", ...); none when it
// is a JSON object or holds nothing at all.
std::optional<std::string> unreadable_settings(std::string_view text);

// One JSON key-value store, kept in memory and written on save(). Shared by
// the pages and the native side; safe to use from any thread.
class JsonStore {
 public:
  using Persist = std::function<Status(const std::string& text)>;

  // Reads `file`. A text that cannot be read (not a JSON object, not UTF-8,
  // too large or too deep) is set aside and standard error says where, in
  // one "[settings] " line; the store then starts empty. Fails when the file
  // cannot be read at all, or set aside: it is never replaced unseen.
  static Result<std::shared_ptr<JsonStore>> open(std::string name, SettingsFile file);

  // A store of `text` with nothing to read again: what cannot be read gives
  // an empty store, with the same line on standard error.
  JsonStore(std::string name, std::string_view text, Persist persist);

  std::optional<Json> get(std::string_view key) const;
  void set(std::string key, Json value);
  bool has(std::string_view key) const;
  bool remove(std::string_view key);
  void clear();
  std::vector<std::string> keys() const;
  Json entries() const;  // the whole store as a JSON object
  size_t length() const;
  // Replaces the content with the file's again (a missing file: empty).
  Status reload();
  // Writes the file. What changed here since the file was last read or
  // written goes over what the file holds now, so keys edited by hand or by
  // another program meanwhile, and keys this program does not know, stay.
  // Fails, keeping the file as it was, when the text would be larger than
  // kMaxSettingsBytes.
  Status save();

 private:
  JsonStore(std::string name, SettingsFile file, Json data);
  // The file's object now; a text that cannot be read is set aside and gives `unreadable`.
  Result<Json> read_file(const Json& unreadable, std::string_view then) const;

  std::string name_;
  mutable std::mutex mutex_;
  Json data_ = Json::object();
  // What the file held when it was last read or written.
  Json base_ = Json::object();
  SettingsFile file_;
};

}  // namespace vellumin
