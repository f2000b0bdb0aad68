/*
 * An in-memory JSON object store backed by a settings file reached through callbacks. Every text
 * is checked by parse_settings, when the store opens and on each reload or save, and an unreadable
 * file is set aside instead of being written over. base_ records what the file held at the last
 * read or write, so save can merge this program's changes into the file's current content. One
 * mutex guards data_ and base_ for each operation.
 */
#include "platform/json_store.hpp"

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace vellumin {

namespace {

// An object, or why the text is not one.
std::expected<Json, std::string> parse_settings(std::string_view text) {
  // A text of only whitespace, the empty text included, counts as an empty object, before the size
  // limit applies.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  if (text.size() > kMaxSettingsBytes) return std::unexpected("is larger than " + std::to_string(kMaxSettingsBytes >> 20) + " MiB");
  auto parsed = parse_json(text);
  if (!parsed) {
    if (parsed.error() == JsonRefusal::TooDeep) return std::unexpected("nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    // This check only picks the message: a text that lossy decoding alters held an ill-formed
    // sequence.
    if (utf8_lossy(text) != text) return std::unexpected(std::string("is not valid UTF-8"));
    return std::unexpected(std::string("is not valid JSON"));
  }
  if (!parsed->is_object()) return std::unexpected("holds " + std::string(parsed->type_name()) + ", not a JSON object");
  return std::move(*parsed);
}

}  // namespace

std::optional<std::string> unreadable_settings(std::string_view text) {
  auto parsed = parse_settings(text);
  if (parsed) return std::nullopt;
  return parsed.error();
}

JsonStore::JsonStore(std::string name, std::string_view text, Persist persist)
    : name_(std::move(name)), file_{nullptr, std::move(persist), nullptr} {
  auto parsed = parse_settings(text);
  if (!parsed) write_stderr_line("[settings] " + name_ + " " + parsed.error() + "; it is read as empty");
  else data_ = base_ = std::move(*parsed);
}

// data_ is declared before base_, so it copies `data` before base_ moves it.
JsonStore::JsonStore(std::string name, SettingsFile file, Json data)
    : name_(std::move(name)), data_(data), base_(std::move(data)), file_(std::move(file)) {}

Result<std::shared_ptr<JsonStore>> JsonStore::open(std::string name, SettingsFile file) {
  std::shared_ptr<JsonStore> store(new JsonStore(std::move(name), std::move(file), Json::object()));
  auto data = store->read_file(Json::object(), "the settings start empty");
  if (!data) return fail(data.error());
  store->data_ = store->base_ = std::move(*data);
  return store;
}

Result<Json> JsonStore::read_file(const Json& unreadable, std::string_view then) const {
  auto text = file_.read();
  if (!text) return fail(text.error());
  // A missing file gives an empty object, not an error.
  if (!*text) return Json::object();
  auto parsed = parse_settings(**text);
  if (parsed) return std::move(*parsed);
  // Kept for the user to mend, never written over.
  if (!file_.set_aside) return fail("cannot read " + name_ + ", which " + parsed.error());
  auto aside = file_.set_aside();
  if (!aside) return fail(name_ + " " + parsed.error() + " and cannot be set aside: " + aside.error());
  write_stderr_line("[settings] " + name_ + " " + parsed.error() + "; it was moved to " + *aside + " and " +
                    std::string(then));
  return unreadable;
}

std::optional<Json> JsonStore::get(std::string_view key) const {
  std::lock_guard guard(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void JsonStore::set(std::string key, Json value) {
  std::lock_guard guard(mutex_);
  data_[std::move(key)] = std::move(value);
}

bool JsonStore::has(std::string_view key) const {
  std::lock_guard guard(mutex_);
  return data_.contains(key);
}

bool JsonStore::remove(std::string_view key) {
  std::lock_guard guard(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  return true;
}

void JsonStore::clear() {
  std::lock_guard guard(mutex_);
  data_ = Json::object();
}

std::vector<std::string> JsonStore::keys() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (auto& [key, _] : data_.items()) out.push_back(key);
  return out;
}

Json JsonStore::entries() const {
  std::lock_guard guard(mutex_);
  return data_;
}

size_t JsonStore::length() const {
  std::lock_guard guard(mutex_);
  return data_.size();
}

Status JsonStore::reload() {
  if (!file_.read) return {};
  // A failed read leaves data_ and base_ unchanged.
  std::lock_guard guard(mutex_);
  auto data = read_file(Json::object(), "the settings start empty");
  if (!data) return fail(data.error());
  data_ = base_ = std::move(*data);
  return {};
}

Status JsonStore::save() {
  // Held throughout: two saves do not interleave, and a change made while
  // the file is written is neither lost nor written half.
  std::lock_guard guard(mutex_);
  Json merged = data_;
  if (file_.read) {
    // A file that became unreadable since is set aside; what was known of it stays.
    auto now = read_file(base_, "what this program knew of it is saved");
    if (!now) return fail("cannot save " + name_ + ": " + now.error());
    merged = std::move(*now);
    // With base {a:1,b:2}, data {a:1,c:3} and the file now {a:5,b:2,d:4}: b was removed here, so
    // it is erased; a is unchanged here, so the file's 5 stays; c is new, so it is added, giving
    // {a:5,d:4,c:3}.
    for (auto& [key, value] : base_.items())
      if (!data_.contains(key)) merged.erase(key);
    for (auto& [key, value] : data_.items()) {
      auto known = base_.find(key);
      if (known == base_.end() || *known != value) merged[key] = value;
    }
  }
  std::string text = merged.dump(2);
  if (text.size() > kMaxSettingsBytes)
    return fail("cannot save " + name_ + ": the settings would be larger than " +
                std::to_string(kMaxSettingsBytes >> 20) + " MiB");
  // Without a write callback the merge still becomes the content. A failed write returns before
  // data_ and base_ change, so the next save merges the same changes again.
  if (file_.write)
    if (auto written = file_.write(text); !written) return written;
  // data_ takes the merge too, so edits made outside the program show in memory after a save.
  data_ = merged;
  base_ = std::move(merged);
  return {};
}

}  // namespace vellumin
