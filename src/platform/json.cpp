#include "platform/json.hpp"

#include <utility>
#include <vector>

namespace vellumin {
namespace {

// Builds the value from the parser's events, as nlohmann's own builder
// does, but stops at the first container past the depth limit.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit BoundedBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t&) { return put(value); }
  // The parser clears its buffer before the next token: the text is taken, not copied.
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool too_deep() const { return too_deep_; }

 private:
  // Where a value goes: the root, the end of the open array or the member
  // just named. Pointers into a container stay valid while it is open,
  // since nothing is added to it until its newest element is complete.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
};

}  // namespace

std::expected<Json, JsonRefusal> parse_json(std::string_view text) {
  Json root;
  BoundedBuilder builder(root);
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder))
    return std::unexpected(builder.too_deep() ? JsonRefusal::TooDeep : JsonRefusal::NotJson);
  return root;
}

}  // namespace vellumin
