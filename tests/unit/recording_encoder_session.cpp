/*
 * Tests the sentence shown when the encoder process ends, and the check for an input's own error
 * line. Each table row feeds standard-error lines one by one into a fresh EncoderEnd through note,
 * sets the exit code the watcher saw, and compares encoder_end_text with the expected text. The
 * rows set an order of preference: a signal comes first, then the last error line, then an unknown
 * line over routine notices, then the bare exit code. reports_input_failure is checked as a plain
 * predicate on one line and one input name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording/encoder_session.hpp"

namespace vellumin {
namespace {

// Standard-error transcripts as the encoder writes them (line ends kept),
// with the exit code the watcher saw, and what the user is told.
TEST(EncoderEndText, SaysHowItEndedBeforeWhatItLastSaid) {
  // A routine notice: rows made only of such lines fall through to the exit-code sentence.
  const std::string guessed = "Guessed Channel Layout for Input Stream #1.0 : stereo\n";
  // Also routine, as the "only routine notices" row shows: a bracketed prefix does not make a line
  // an error.
  const std::string queue =
      "[x11grab @ 0x55cbaf85f4c0] Thread message queue blocking; consider raising the thread_queue_size option "
      "(current value: 8)\n";
  // One row holds the lines in the order written, the exit code (-1 when none was seen, giving the
  // bare "ended" text) and the expected sentence.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int32_t exit_code;
    std::string want;
  } cases[] = {
      {"killed after the microphone's notices", {guessed, queue}, 137, "the encoder was ended by signal 9"},
      {"killed after an error line", {"vmic: Generic error in an external library\n"}, 137,
       "the encoder was ended by signal 9"},
      {"ended on a signal it caught",
       {guessed, "Error closing file /tmp/v.mp4: Immediate exit requested\n", "Exiting normally, received signal 15.\n"},
       255, "the encoder was ended by signal 15"},
      {"disk full, then its generic last words",
       {guessed, "av_interleaved_write_frame(): No space left on device\n",
        "[mp4 @ 0x5] Error writing trailer: No space left on device\n", "Conversion failed!\n", "\n"},
       1, "[mp4 @ 0x5] Error writing trailer: No space left on device"},
      {"device error among routine notices",
       {"[x11grab @ 0x1] Stream #0: not enough frames to estimate rate; consider increasing probesize\n",
        "vmic: Input/output error\n", guessed},
       1, "vmic: Input/output error"},
      {"an unknown line beats routine notices", {"Something unusual happened\n", queue}, 1,
       "Something unusual happened"},
      {"an error beats a later unknown line", {"Cannot open display :9\n", "bye\n"}, 1, "Cannot open display :9"},
      {"the later of two errors", {"first error\r\n", "second error\r\n"}, 1, "second error"},
      {"only routine notices", {guessed, queue}, 3, "the encoder ended with exit code 3"},
      {"only generic words", {"Conversion failed!\n"}, 1, "the encoder ended with exit code 1"},
      {"exit 255 is not a signal", {}, 255, "the encoder ended with exit code 255"},
      {"nothing at all", {}, 0, "the encoder ended with exit code 0"},
      {"no exit code", {guessed}, -1, "the encoder ended"},
  };
  // Each row gets a new EncoderEnd, so no row's lines carry into the next.
  for (const auto& c : cases) {
    EncoderEnd end;
    end.exit_code = c.exit_code;
    // Line endings are kept on input; the row with \r\n endings shows that both characters are
    // stripped from the reported line.
    for (const auto& line : c.lines) end.said.note(line);
    EXPECT_EQ(encoder_end_text(end), c.want) << c.name;
  }
}

TEST(ReportsInputFailure, OnlyTheInputsOwnErrorLine) {
  struct Case {
    const char* line;
    const char* input;
    bool want;
  } cases[] = {
      {"vtest.monitor: Generic error in an external library\n", "vtest.monitor", true},
      {"audio=Microphone (USB): I/O error\r\n", "audio=Microphone (USB)", true},
      {"vtest.monitor2: Generic error in an external library\n", "vtest.monitor", false},
      {"[pulse @ 0x1] vtest.monitor: something\n", "vtest.monitor", false},
      {"Guessed Channel Layout for Input Stream #1.0 : stereo\n", "vtest.monitor", false},
      {"vtest.monitor:\n", "vtest.monitor", false},
      {": error\n", "", false},
  };
  // A line counts only when it starts with the exact input name followed by a colon and some
  // message. "vtest.monitor2" fails on the character after the name, a bracketed prefix fails, and
  // a bare colon fails even for an empty name.
  for (const auto& c : cases) EXPECT_EQ(reports_input_failure(c.line, c.input), c.want) << c.line;
}

}  // namespace
}  // namespace vellumin
