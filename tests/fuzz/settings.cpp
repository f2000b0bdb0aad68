// The settings reader: any file gives a store, whose content is written and
// read back the same, and the capture hotkeys are read from it.
#include "fuzz.hpp"
#include "hotkeys/hotkeys.hpp"
#include "platform/settings_store.hpp"
#include "test_platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  std::string text(fuzz::text_of(data, size));
  std::string saved;
  JsonStore store("settings.json", text, [&](const std::string& content) {
    saved = content;
    return Status{};
  });
  if (store.save()) {
    JsonStore again("settings.json", saved, nullptr);
    VELLUMIN_FUZZ_EXPECT(again.entries() == store.entries());
  }
  TestPlatform platform;
  platform.settings_files["settings.json"] = std::move(text);
  (void)load_hotkeys(platform.app());
  return 0;
}
