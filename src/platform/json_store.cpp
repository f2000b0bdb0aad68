#include "platform/json_store.hpp"

#include "platform/result.hpp"

namespace vellumin {

JsonStore::JsonStore(std::string name, std::string_view text, Persist persist)
    : name_(std::move(name)), data_(parse_object(text)), persist_(std::move(persist)) {}

Json JsonStore::parse_object(std::string_view text) const {
  std::string why;
  if (text.size() > kMaxSettingsBytes) {
    why = "is larger than " + std::to_string(kMaxSettingsBytes >> 20) + " MiB";
  } else if (auto parsed = parse_json(text)) {
    if (parsed->is_object()) return std::move(*parsed);
  } else if (parsed.error() == JsonRefusal::TooDeep) {
    why = "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  }
  if (!why.empty()) write_stderr_line("[settings] " + name_ + " " + why + "; it is read as empty");
  return Json::object();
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

void JsonStore::reset(std::string_view text) {
  Json fresh = parse_object(text);
  std::lock_guard guard(mutex_);
  data_ = std::move(fresh);
}

Status JsonStore::save() const {
  std::string text;
  {
    std::lock_guard guard(mutex_);
    text = data_.dump(2);
  }
  if (text.size() > kMaxSettingsBytes)
    return fail("cannot save " + name_ + ": the settings would be larger than " +
                std::to_string(kMaxSettingsBytes >> 20) + " MiB");
  if (!persist_) return {};
  return persist_(text);
}

}  // namespace vellumin
