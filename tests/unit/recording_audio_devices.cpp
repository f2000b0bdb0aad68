/*
 * Tests how the encoder's device listings are parsed, and tests list_audio_devices, which runs the
 * encoder on the in-memory test platform and parses what it prints. The DirectShow parser is
 * driven by a table of texts with expected names. The PulseAudio parser gets a captured listing
 * plus edge cases. run_on_tasks spawns a coroutine on the platform's task runtime and waits up to
 * five seconds for its Result. Each list_audio_devices test first scripts the process's events,
 * then checks both the names that come back and the command that was spawned.
 */
#include <chrono>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/audio_devices.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// One named input and the names the parser must return, in order. The name also labels the
// instantiated test, through PrintTo and the name generator that closes INSTANTIATE_TEST_SUITE_P.
struct DshowCase {
  const char* name;
  std::string input;
  Names want;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const DshowCase& c, std::ostream* os) { *os << c.name; }

class DshowParse : public ::testing::TestWithParam<DshowCase> {};

// The parser gets the whole text at once, so line splitting, CR handling and the last line without
// a line end are all its job.
TEST_P(DshowParse, ListsTheAudioDevices) {
  EXPECT_EQ(parse_dshow_audio_devices(GetParam().input), GetParam().want);
}

// The cases pin down these rules. A name is everything between the first and last quote of a line.
// The line counts only inside the audio section (from "DirectShow audio devices" to a line
// containing "DirectShow video devices") or when it carries the exact marker "(audio)". Header
// lines never give a name. An empty name is kept once, and a duplicate keeps its first place. In
// HeaderLayout the "Alternative name" line lies inside the section, so its quoted text is a name
// too. In MarkerLayout it carries no marker and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DshowParse,
    ::testing::Values(
        DshowCase{"HeaderLayout",
                  "[dshow @ 0000021c] DirectShow video devices (some may be both video and audio devices)\n"
                  "[dshow @ 0000021c]  \"Integrated Camera\"\n"
                  "[dshow @ 0000021c] DirectShow audio devices\n"
                  "[dshow @ 0000021c]  \"Microphone (Realtek Audio)\"\n"
                  "[dshow @ 0000021c]     Alternative name \"@device_cm_{33D9A762}\\wave_{1B9A}\"\n",
                  {"Microphone (Realtek Audio)", "@device_cm_{33D9A762}\\wave_{1B9A}"}},
        DshowCase{"MarkerLayout",
                  "[dshow @ 000001] \"Integrated Camera\" (video)\n"
                  "[dshow @ 000001]   Alternative name \"@device_pnp_\\\\?\\usb#vid\"\n"
                  "[dshow @ 000001] \"Microphone (Realtek Audio)\" (audio)\n"
                  "[dshow @ 000001]   Alternative name \"@device_cm_{33D9A762}\"\n"
                  "dummy: Immediate exit requested\n",
                  {"Microphone (Realtek Audio)"}},
        DshowCase{"QuotedLinesBeforeTheAudioHeaderNeedTheMarker",
                  "\"Early Mic\" (audio)\n\"Cam\"\nDirectShow audio devices\n\"M1\"\n",
                  {"Early Mic", "M1"}},
        DshowCase{"VideoHeaderEndsTheAudioSection",
                  "DirectShow audio devices\n\"M1\"\nDirectShow video devices\n\"V2\"\n\"M2\" (audio)\n",
                  {"M1", "M2"}},
        DshowCase{"LineWithBothHeadersEndsTheSection",
                  "DirectShow audio devices\n\"M1\"\n"
                  "DirectShow audio devices and DirectShow video devices \"H\"\n\"V1\"\n",
                  {"M1"}},
        DshowCase{"HeaderLineNeverYieldsAName",
                  "DirectShow audio devices \"Header\" (audio)\n\"M1\"\n", {"M1"}},
        DshowCase{"InnerQuotesStayInTheName", "\"M1\" \"M2\" (audio)\n", {"M1\" \"M2"}},
        DshowCase{"SingleQuoteYieldsNothing", "\"M1 (audio)\nDirectShow audio devices\n\"M2\n", {}},
        DshowCase{"AdjacentQuotesGiveTheEmptyNameOnce", "\"\" (audio)\n\"\" (audio)\n", {""}},
        DshowCase{"DuplicatesKeepTheFirstPlace",
                  "\"M1\" (audio)\n\"M2\" (audio)\n\"M1\" (audio)\n", {"M1", "M2"}},
        DshowCase{"NamesAreCaseSensitive", "\"mic\" (audio)\n\"Mic\" (audio)\n", {"mic", "Mic"}},
        DshowCase{"HeaderAndMarkerAreCaseSensitive",
                  "directshow audio devices\n\"M1\"\n\"M2\" (Audio)\nDirectShow Audio Devices\n\"M3\"\n",
                  {}},
        DshowCase{"CrLfLinesGiveTheSameNames",
                  "DirectShow audio devices\r\n\"M1\"\r\n\r\n\"M2\" (audio)\r\n", {"M1", "M2"}},
        // collect_output appends "\n" to each line, which already ends in its own.
        DshowCase{"DoubledLineEnds", "DirectShow audio devices\r\n\n\"M1\"\r\n\n", {"M1"}},
        DshowCase{"LastLineWithoutLineEnd", "\"M1\" (audio)\n\"M2\" (audio)", {"M1", "M2"}},
        DshowCase{"InvalidUtf8BecomesReplacementCharacters",
                  "\"Mic \xff\xc3\" (audio)\n\"Caf\xc3\xa9\" (audio)\n",
                  {"Mic \xEF\xBF\xBD\xEF\xBF\xBD", "Caf\xc3\xa9"}},
        DshowCase{"EmptyInput", "", {}},
        DshowCase{"NoHeadersMarkersOrQuotes", "ffmpeg version n6.0\nconfiguration: --enable-gpl\n\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// `ffmpeg -hide_banner -sources pulse` with a PulseAudio server holding two
// null sinks and a null source, captured byte for byte from standard output.
constexpr std::string_view kPulseSources =
    "Auto-detected sources for pulse:\n"
    "  vtest.monitor [Monitor of Null Output] (none)\n"
    "  vtest2.monitor [Monitor of Second_Sink] (none)\n"
    "* vmic [Null Input] (none)\n";

// Each source line gives the word before its bracketed description. The line starting with "* "
// counts like the indented ones.
TEST(PulseSources, RealListing) {
  EXPECT_THAT(parse_pulse_sources(kPulseSources), ElementsAre("vtest.monitor", "vtest2.monitor", "vmic"));
}

// From the cases: a source line starts with exactly two spaces or "* ". Three spaces or "*"
// without a space is rejected. The name ends at the first space, so brackets nested in the
// description do not matter, and a bare name is still taken. Duplicates keep their first place,
// and the header and error lines give nothing.
TEST(PulseSources, EdgeCases) {
  struct Case {
    const char* name;
    std::string input;
    Names want;
  } cases[] = {
      // What the encoder prints when no server answers.
      {"NoServer", "Auto-detected sources for pulse:\nCannot list sources: Generic error in an external library\n", {}},
      {"Empty", "", {}},
      {"DescriptionWithBrackets",
       "* alsa_input.pci [Built-in [Analog] Stereo] (none)\n", {"alsa_input.pci"}},
      {"Duplicates", "  a [x] (none)\n* a [x] (none)\n  b [y] (none)\n", {"a", "b"}},
      {"DoubledLineEndsAndCrLf", "Auto-detected sources for pulse:\r\n\n  a [x] (none)\r\n\n", {"a"}},
      {"NameWithoutDescription", "  bare\n", {"bare"}},
      {"NotASourceLine", "   indented [x]\nsomething else\n*nospace [x]\n", {}},
  };
  // The case name is streamed into each failure, so a plain loop still shows which input failed.
  for (const auto& c : cases) EXPECT_EQ(parse_pulse_sources(c.input), c.want) << c.name;
}

// ---- list_audio_devices on the in-memory platform --------------------------

template <class T>
Result<T> run_on_tasks(MemoryPlatform& p, asio::awaitable<Result<T>> work) {
  // The promise is shared with the coroutine. If the wait below times out and this function
  // returns, the coroutine's later set_value still has a promise to write to.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  // The work and the promise are passed as parameters, not captures. Parameters are copied into
  // the coroutine frame, whereas captures would live in the lambda object, which is gone once the
  // spawn expression ends.
  p.tasks().spawn([](asio::awaitable<Result<T>> w,
                     std::shared_ptr<std::promise<Result<T>>> done) -> asio::awaitable<void> {
    done->set_value(co_await std::move(w));
  }(std::move(work), promise));
  // A script that never ends would otherwise hang the test. Five seconds turns that into a "no
  // answer" failure.
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fail("no answer");
  return future.get();
}

// Builds stdout and stderr events with code 0, each line keeping the line end the test gives it.
ProcessEvent out(std::string line) { return {ProcessEvent::Kind::Stdout, std::move(line), 0}; }
ProcessEvent err(std::string line) { return {ProcessEvent::Kind::Stderr, std::move(line), 0}; }

// app refers into p, so p must be declared first; members are initialised in declaration order.
class ListAudioDevices : public ::testing::Test {
 protected:
  TestPlatform p;
  App& app = p.app();
};

// With the platform's default profile, only Stderr events are parsed. The stdout line, despite its
// "(audio)" marker, and the Error event are ignored. "Cam" sits in the video section, and exit
// code 1 still gives the names.
TEST_F(ListAudioDevices, WindowsProfileParsesStandardErrorWhateverTheExitCode) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.on_start = {err("[dshow @ 01] DirectShow video devices\r\n"), err("[dshow @ 01]  \"Cam\"\r\n"),
                  out("\"Stdout Mic\" (audio)\n"),
                  {ProcessEvent::Kind::Error, "read failed", 0},
                  err("[dshow @ 01] DirectShow audio devices\r\n"), err("[dshow @ 01]  \"Mic A\"\r\n"),
                  err("[dshow @ 01]  \"Mic B\"\r\n"), err("dummy: Immediate exit requested\r\n")};
    s.ends_by_itself = true;
    s.exit_code = 1;
    return s;
  };
  auto names = run_on_tasks(p, list_audio_devices(app));
  ASSERT_TRUE(names) << names.error();
  EXPECT_THAT(*names, ElementsAre("Mic A", "Mic B"));

  // Exactly one process, run from the executable folder with the dshow listing arguments, given no
  // stdin and not killed.
  auto spawned = p.spawned();
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]->command.program, "/opt/vellumin/ffmpeg");
  EXPECT_THAT(spawned[0]->command.arguments,
              ElementsAre("-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"));
  EXPECT_TRUE(spawned[0]->stdin_bytes.empty());
  EXPECT_FALSE(spawned[0]->killed);
}

// The X11grab profile runs "-sources pulse" and parses standard output. A valid-looking source
// line sent on stderr is left out.
TEST_F(ListAudioDevices, LinuxProfileParsesTheSourcesOnStandardOutput) {
  p.profile = {EncoderProfile::Kind::X11grab, ":0"};
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    // Splits the listing into one Stdout event per line, each keeping its '\n'. This relies on the
    // text ending in '\n': on a last line without one, find gives npos, npos + 1 is 0, and the
    // loop would stop advancing.
    for (std::string_view rest = kPulseSources; !rest.empty();) {
      auto end = rest.find('\n') + 1;
      s.on_start.push_back(out(std::string(rest.substr(0, end))));
      rest.remove_prefix(end);
    }
    s.on_start.push_back(err("  ignored.monitor [On stderr] (none)\n"));
    s.ends_by_itself = true;
    return s;
  };
  auto names = run_on_tasks(p, list_audio_devices(app));
  ASSERT_TRUE(names) << names.error();
  EXPECT_THAT(*names, ElementsAre("vtest.monitor", "vtest2.monitor", "vmic"));
  EXPECT_THAT(p.spawned().at(0)->command.arguments, ElementsAre("-hide_banner", "-sources", "pulse"));
}

// A process that ends without printing anything yields an empty list, not an error.
TEST_F(ListAudioDevices, NoOutputGivesAnEmptyList) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.ends_by_itself = true;
    return s;
  };
  auto names = run_on_tasks(p, list_audio_devices(app));
  ASSERT_TRUE(names) << names.error();
  EXPECT_THAT(*names, IsEmpty());
}

// Without ends_by_itself the process keeps running. The call must keep reading until the event
// stream is finished, not return after the first line it can parse.
TEST_F(ListAudioDevices, WaitsForTheEndOfTheStream) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.on_start = {err("\"M1\" (audio)\n")};
    return s;  // does not end by itself
  };
  auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
  auto future = promise->get_future();
  // Spawned directly rather than through run_on_tasks, so the test can act while the call is still
  // pending.
  p.tasks().spawn([](App& a, auto done) -> asio::awaitable<void> {
    done->set_value(co_await list_audio_devices(a));
  }(app, promise));
  // 100 ms without an answer shows the call is still waiting on the open stream.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto record = p.spawned().at(0);
  // A further line, then Terminated, then finish to close the stream. M2 appearing after M1 shows
  // that lines arriving late are still collected.
  record->events->push(err("\"M2\" (audio)\n"));
  record->events->push({ProcessEvent::Kind::Terminated, {}, 0});
  record->events->finish();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto names = future.get();
  ASSERT_TRUE(names) << names.error();
  EXPECT_THAT(*names, ElementsAre("M1", "M2"));
}

// Errors pass through as their text. Without an executable folder the encoder path cannot be built
// and no spawn is attempted. A spawn error's message comes back unchanged.
TEST_F(ListAudioDevices, FailuresAnswerTheRunnersText) {
  p.executable_dir.reset();
  auto unprepared = run_on_tasks(p, list_audio_devices(app));
  ASSERT_FALSE(unprepared);
  EXPECT_EQ(unprepared.error(), "current executable path has no parent");
  EXPECT_TRUE(p.calls_matching("process.spawn").empty());

  // Restored so the second half reaches the spawn.
  p.executable_dir = "/opt/vellumin";
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.spawn_error = "No such file or directory (os error 2)";
    return s;
  };
  auto unstarted = run_on_tasks(p, list_audio_devices(app));
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellumin
