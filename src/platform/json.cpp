#include "platform/json.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumin {
namespace {

// A string literal this long of plain characters (the base64 of an image)
// is taken out of the text before it is parsed and put back whole: the
// parser would grow it a byte at a time, about 150 MB/s and up to twice its
// size while its buffer doubles.
constexpr size_t kLiftedLength = 64 * 1024;

struct Lifted {
  size_t ordinal;  // among all string literals (keys too), in text order
  std::string_view text;
  std::optional<std::string> owned;  // the literal itself, once the text is gone
};

// Printable ASCII without a quote or a backslash: the literal means itself.
bool is_plain(std::string_view text) {
  unsigned char other = 0;
  for (unsigned char c : text) other |= (c < 0x20) | (c >= 0x7F) | (c == '\\');
  return other == 0;
}

// The text with each long plain literal emptied ("" in its place), and the
// literals taken out. A JSON lexer meets a quote outside a string only as
// the start of one, so the literals are counted as the parser will meet them.
std::string lift_long_strings(std::string_view text, std::vector<Lifted>& lifted) {
  std::string rest;
  size_t copied = 0, ordinal = 0, at = 0;
  const char* base = text.data();
  while (at < text.size()) {
    const void* open = std::memchr(base + at, '"', text.size() - at);
    if (!open) break;
    const size_t start = size_t(static_cast<const char*>(open) - base) + 1;
    size_t end = start;
    for (;;) {
      const void* quote = std::memchr(base + end, '"', text.size() - end);
      if (!quote) return lifted.empty() ? std::string() : rest.append(text.substr(copied));
      end = size_t(static_cast<const char*>(quote) - base);
      size_t backslashes = 0;
      while (end - backslashes > start && base[end - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
      ++end;
    }
    auto literal = text.substr(start, end - start);
    if (literal.size() >= kLiftedLength && is_plain(literal)) {
      rest.append(text.substr(copied, start - copied));
      copied = end;
      lifted.push_back({ordinal, literal, std::nullopt});
    }
    ++ordinal;
    at = end + 1;
  }
  if (lifted.empty()) return {};
  return rest.append(text.substr(copied));
}

// Builds the value from the parser's events, as nlohmann's own builder
// does, but stops at the first container past the depth limit.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json& root, std::vector<Lifted>& lifted) : root_(root), lifted_(lifted) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t&) { return put(value); }
  // The parser clears its buffer before the next token: the text is taken, not copied.
  bool string(string_t& value) { return put(literal(value)); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    member_ = &(*open_.back())[literal(name)];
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
  // The parser's string, or the lifted literal that stood in its place.
  string_t literal(string_t& parsed) {
    const size_t ordinal = strings_++;
    if (next_lifted_ < lifted_.size() && lifted_[next_lifted_].ordinal == ordinal) {
      Lifted& literal = lifted_[next_lifted_++];
      return literal.owned ? std::move(*literal.owned) : string_t(literal.text);
    }
    return std::move(parsed);
  }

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
  std::vector<Lifted>& lifted_;
  size_t next_lifted_ = 0;
  size_t strings_ = 0;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
};

// `text` itself, or `rest` with the lifted literals put back.
std::expected<Json, JsonRefusal> parse(std::string_view text, std::string_view rest, std::vector<Lifted>& lifted) {
  std::string_view parsed = lifted.empty() ? text : rest;
  // The parser takes a NUL byte for the end of the input, whatever follows
  // it. No JSON text holds one (not even inside a string), so it is refused
  // here; the lifted literals are printable.
  if (parsed.find('\0') != std::string_view::npos) return std::unexpected(JsonRefusal::NotJson);
  Json root;
  BoundedBuilder builder(root, lifted);
  if (!Json::sax_parse(parsed.data(), parsed.data() + parsed.size(), &builder))
    return std::unexpected(builder.too_deep() ? JsonRefusal::TooDeep : JsonRefusal::NotJson);
  return root;
}

}  // namespace

std::expected<Json, JsonRefusal> parse_json(std::string_view text) {
  std::vector<Lifted> lifted;
  std::string rest = lift_long_strings(text, lifted);
  return parse(text, rest, lifted);
}

std::expected<Json, JsonRefusal> parse_json(std::string&& text) {
  std::vector<Lifted> lifted;
  std::string rest = lift_long_strings(text, lifted);
  if (lifted.empty()) return parse(text, rest, lifted);
  // The longest literal becomes the text itself, moved down in its own
  // buffer; the others are copied out before that.
  auto longest = std::max_element(lifted.begin(), lifted.end(),
                                  [](const Lifted& a, const Lifted& b) { return a.text.size() < b.text.size(); });
  for (auto it = lifted.begin(); it != lifted.end(); ++it)
    if (it != longest) it->owned = std::string(it->text);
  const size_t start = size_t(longest->text.data() - text.data()), length = longest->text.size();
  text.erase(start + length);
  text.erase(0, start);
  longest->owned = std::move(text);
  return parse({}, rest, lifted);
}

}  // namespace vellumin
