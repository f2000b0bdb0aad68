// The encoder's device listings: DirectShow on standard error, PulseAudio
// sources on standard output. Every name found is a piece of the (repaired)
// input, and none is listed twice.
#include <set>

#include "fuzz.hpp"
#include "platform/file_system.hpp"
#include "recording/audio_devices.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  auto text = fuzz::text_of(data, size);
  const std::string repaired = utf8_lossy(text);
  for (const auto& names : {parse_dshow_audio_devices(text), parse_pulse_sources(text)}) {
    for (const auto& name : names) VELLUMIN_FUZZ_EXPECT(repaired.find(name) != std::string::npos);
    VELLUMIN_FUZZ_EXPECT(std::set<std::string>(names.begin(), names.end()).size() == names.size());
  }
  return 0;
}
