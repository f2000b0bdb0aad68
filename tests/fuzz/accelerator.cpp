// The accelerator grammar: any text parses or is refused with a description.
#include "fuzz.hpp"
#include "platform/accelerator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  auto text = fuzz::text_of(data, size);
  auto shortcut = parse_accelerator(text);
  if (!shortcut) {
    VELLUMIN_FUZZ_EXPECT(!shortcut.error().describe().empty());
  } else {
    // The key alone, by its own name, is the same key.
    auto key = parse_accelerator(key_name(shortcut->key));
    VELLUMIN_FUZZ_EXPECT(key && key->key == shortcut->key && key->modifiers == 0);
  }
  auto quoted = quote_escaped(text);
  VELLUMIN_FUZZ_EXPECT(quoted.size() >= text.size() + 2);
  return 0;
}
