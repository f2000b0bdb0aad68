// The pieces of a page's long message, as a page may send them: the input is
// a JSON list of {id, more | text, size, wait}. Whatever comes, what is held
// stays within the limits, and each whole text is its pieces in order.
#include <map>
#include <string>

#include "fuzz.hpp"
#include "platform/json.hpp"
#include "platform/page_pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  auto list = parse_json(fuzz::text_of(data, size));
  if (!list || !list->is_array()) return 0;
  const PagePieces::Limits limits{.most_bytes = 4096, .most_open = 3, .piece_bytes = 1024,
                                  .idle = std::chrono::seconds(60)};
  PagePieces pieces(limits);
  // What each message gathered so far should hold, and when it last grew.
  struct Expected {
    std::string text;
    PagePieces::Clock::time_point last;
  };
  std::map<double, Expected> expected;
  auto now = PagePieces::Clock::time_point{} + std::chrono::hours(1);
  for (const Json& piece : *list) {
    if (!piece.is_object()) continue;
    auto number = [&](const char* key) -> std::optional<double> {
      auto at = piece.find(key);
      if (at == piece.end() || !at->is_number()) return std::nullopt;
      return at->get<double>();
    };
    if (auto wait = number("wait"); wait && *wait > 0 && *wait < 1e6) now += std::chrono::seconds(int64_t(*wait));
    std::erase_if(expected, [&](const auto& e) { return now - e.second.last >= limits.idle; });
    const bool last = !piece.contains("more");
    auto text = piece.find(last ? "text" : "more");
    std::string part = text != piece.end() && text->is_string() ? text->get<std::string>() : "";
    const double id = number("id").value_or(0);
    auto added = pieces.add(id, last, number("size"), part, now);
    VELLUMIN_FUZZ_EXPECT(pieces.held() <= limits.most_bytes);
    VELLUMIN_FUZZ_EXPECT(pieces.open() <= limits.most_open);
    if (!added) {
      VELLUMIN_FUZZ_EXPECT(!added.error().empty());
      expected.erase(id);
      continue;
    }
    Expected& so_far = expected[id];
    so_far.text += part;
    so_far.last = now;
    if (*added) {
      VELLUMIN_FUZZ_EXPECT(**added == so_far.text);
      expected.erase(id);
    } else {
      VELLUMIN_FUZZ_EXPECT(!last);
    }
  }
  VELLUMIN_FUZZ_EXPECT(pieces.open() == expected.size());
  return 0;
}
