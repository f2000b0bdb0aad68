// The page-message decoder, and under it parse_json, which must build what
// nlohmann's own parser builds for every text it does not refuse as too deep.
#include "fuzz.hpp"
#include "pages/page_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  auto text = fuzz::text_of(data, size);
  auto parsed = parse_json(text);
  if (parsed || parsed.error() == JsonRefusal::NotJson) {
    Json reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    VELLUMIN_FUZZ_EXPECT(parsed.has_value() == !reference.is_discarded());
    if (parsed) VELLUMIN_FUZZ_EXPECT(*parsed == reference);
  }
  auto taken = parse_json(std::string(text));
  VELLUMIN_FUZZ_EXPECT(taken.has_value() == parsed.has_value());
  if (taken) VELLUMIN_FUZZ_EXPECT(*taken == *parsed);

  auto message = decode_page_message(text);
  if (message) {
    // The arguments travel back to a page and read the same.
    auto answer = parse_json(encode_page_answer(message->args));
    VELLUMIN_FUZZ_EXPECT(answer && (*answer)["ok"] == message->args);
  }
  return 0;
}
