#pragma once
// One run of the recording encoder, watched from its start to its end.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/parked_resume.hpp"
#include "platform/sidecar_process.hpp"
#include "platform/task_runtime.hpp"

namespace vellumin {

// What an encoder's standard error says about why it stopped. Each line is
// weighed as it comes and the most telling one is kept, the later of two
// alike: a system or device error over other text, other text over the
// encoder's generic last words ("Conversion failed!"), those over routine
// notices such as a guessed channel layout, which say nothing of an end.
class EncoderStderr {
 public:
  void note(std::string_view line);
  // Empty when only generic words and routine notices came.
  const std::string& telling() const { return telling_; }
  // The signal the encoder said it received and ended on; 0 for none.
  int said_signal() const { return signal_; }

 private:
  std::string telling_;
  int weight_ = 0;
  int signal_ = 0;
};

// How an encoder run ended.
struct EncoderEnd {
  int32_t exit_code = -1;  // -1: the stream ended without the process's exit code
  EncoderStderr said;      // its standard error, weighed
  bool asked = false;      // it was asked to finish or killed, rather than ending on its own
};

// What the recorder tells the user when the encoder ended on its own: how it
// ended when a signal ended it, else the most telling line it wrote, else
// its exit code.
std::string encoder_end_text(const EncoderEnd& end);

// A line of the encoder's standard error that says one of its inputs (as it
// was named on the command line) failed: "NAME: error text". The encoder
// then goes on without it.
bool reports_input_failure(std::string_view line, std::string_view input);

// What the watcher reports besides the lines it reads.
struct EncoderWatch {
  // Called once, on the task's thread, when the encoder ended without
  // request_stop() or kill().
  std::function<void(const EncoderEnd&)> on_own_end;
  // The audio input as the encoder was given it (empty: none), and what is
  // called once, on the task's thread, with the line that says it failed.
  std::string audio_input;
  std::function<void(const std::string& line)> on_audio_lost;
};

// The watcher task reads every event of the encoder as it comes, so nothing
// piles up while a recording runs and an encoder that ends on its own is
// seen at once. The stop key, the commands and the quit act through it.
// Every member may be called from any thread.
class EncoderSession : public std::enable_shared_from_this<EncoderSession> {
 public:
  using Clock = std::chrono::steady_clock;
  // "q" before the encoder has written a frame ends it with an empty file
  // (an audio source can take a second or more to open), so a stop waits for
  // the first frames, but never past this time after the start.
  static constexpr std::chrono::milliseconds kFirstFramesWait{5000};

  explicit EncoderSession(std::unique_ptr<ProcessHandle> child, Clock::time_point started = Clock::now());

  // Reads `events` to their end and tells `watch` what it sees.
  static asio::awaitable<void> watch(std::shared_ptr<EncoderSession> session, std::shared_ptr<EventStream> events,
                                     EncoderWatch watch);

  // Asks the encoder to finish with one "q": at once when it has written its
  // first frames, else as soon as it has, at the latest kFirstFramesWait
  // after its start (a timer on `tasks`). Only the first call counts.
  void request_stop(TaskRuntime& tasks);
  // Terminates the encoder at once, without "q".
  void kill();

  bool frames_written() const;
  bool ended() const;
  // The encoder's process id; -1 once released.
  int pid() const;
  // Suspends until the watcher has seen the end; resumes on the caller's executor.
  asio::awaitable<EncoderEnd> wait_end();
  // Blocks up to `limit`; none when the encoder is still running then.
  std::optional<EncoderEnd> wait_end_for(Clock::duration limit);
  // Releases the process handle, which closes the encoder's standard input.
  void release();

 private:
  // True the first time a line says that `audio_input` failed.
  bool note_output(const ProcessEvent& event, std::string_view audio_input);
  void finish(EncoderEnd end);
  void send_quit_locked();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::unique_ptr<ProcessHandle> child_;
  const Clock::time_point started_;
  bool frames_written_ = false;
  bool stop_requested_ = false;
  bool quit_sent_ = false;
  bool killed_ = false;
  std::optional<EncoderEnd> end_;
  EncoderStderr said_;
  bool audio_lost_ = false;
  std::vector<ParkedResume> end_waiters_;
};

}  // namespace vellumin
