/*
 * Turns the encoder process's event stream into one shared record of how that run went. The watch
 * coroutine reads each event and passes it to note_output, which, under lock_, latches the first
 * written frames and a lost audio input and feeds standard-error lines to EncoderStderr, which
 * keeps the weightiest line. When Terminated comes or the stream ends, finish stores the
 * EncoderEnd, wakes blocking waiters through changed_ and resumes parked coroutines. request_stop
 * sends "q" once frames exist or once a timer counted from the start expires. encoder_end_text
 * then turns the end into text for the user.
 */
#include "recording/encoder_session.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vellumin {

namespace {

// Trailing newline, CR, space and tab go, but only space, tab and CR at the front, so a leading
// newline stays.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  return text;
}

// "out_time_us=N" with N above 0: the muxer has written packets past the first.
bool reports_written_frames(std::string_view line) {
  constexpr std::string_view key = "out_time_us=";
  line = trimmed(line);
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  int64_t micros = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), micros);
  // The number must fill the rest of the line: "out_time_us=1500\r\n" trims to "1500" and gives
  // true, while "out_time_us=0", "out_time_us=N/A" or a negative value give false.
  return error == std::errc() && end == line.data() + line.size() && micros > 0;
}

}  // namespace

namespace {

// Weights of a standard-error line, lowest first.
enum Weight { kRoutine, kGeneric, kOther, kError };

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts)
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Order matters: routine notices are tested first, so a deprecation notice that mentions an error
// stays kRoutine, and generic last words come before the error search, so "Conversion failed!"
// never counts as kError despite "failed".
Weight weigh(std::string_view line) {
  // Notices the encoder writes at warning level in ordinary runs.
  if (line.starts_with("frame=") ||
      contains_any(line, {"Guessed Channel Layout", "Thread message queue blocking", "estimate rate",
                          "consider increasing probesize", "is deprecated", "deprecated pixel format",
                          "Past duration", "onotonous DTS", "onotonic DTS", "non monotonically increasing",
                          "Last message repeated", "Queue input is backward in time", "frames duplicated",
                          "Timestamps are unset"}))
    return kRoutine;
  // Its last words on any failure, after the line that says what failed.
  if (contains_any(line, {"Conversion failed!", "Exiting normally", "Immediate exit requested"})) return kGeneric;
  // The words are matched case-insensitively on a lowered copy, anywhere in the line.
  if (contains_any(lower_ascii(line), {"error", "no space", "no such", "denied", "refused", "cannot", "could not",
                                       "failed", "invalid", "unable", "not found", "broken pipe", "timed out"}))
    return kError;
  return kOther;
}

// "Exiting normally, received signal 15.": the number, else 0.
int received_signal(std::string_view line) {
  constexpr std::string_view key = "received signal ";
  auto at = line.find(key);
  if (at == std::string_view::npos) return 0;
  line.remove_prefix(at + key.size());
  int number = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  // from_chars stops at the first non-digit, so "signal 15." gives 15; a missing or non-positive
  // number gives 0.
  return error == std::errc() && number > 0 ? number : 0;
}

}  // namespace

void EncoderStderr::note(std::string_view line) {
  line = trimmed(line);
  if (line.empty()) return;
  // The signal is taken from any line whatever its weight, and a later one replaces an earlier
  // one.
  if (int number = received_signal(line)) signal_ = number;
  const int weight = weigh(line);
  // Only kOther and kError lines are ever kept, since weight_ starts at kRoutine; >= lets the
  // later of two equal lines win.
  if (weight >= weight_ && weight > kGeneric) {
    weight_ = weight;
    telling_ = std::string(line);
  }
}

std::string encoder_end_text(const EncoderEnd& end) {
  // A shell's 128 + N; the encoder's own failures exit with 1 or 255.
  constexpr int32_t kLastSignal = 64;
  // Exit 143 gives signal 15; 255 or 1 fall outside 129 to 192, and -1 fails too, so the signal
  // the encoder wrote is tried next.
  int signal = end.exit_code > 128 && end.exit_code <= 128 + kLastSignal ? end.exit_code - 128 : 0;
  if (!signal) signal = end.said.said_signal();
  if (signal) return "the encoder was ended by signal " + std::to_string(signal);
  if (!end.said.telling().empty()) return end.said.telling();
  if (end.exit_code >= 0) return "the encoder ended with exit code " + std::to_string(end.exit_code);
  return "the encoder ended";
}

bool reports_input_failure(std::string_view line, std::string_view input) {
  line = trimmed(line);
  // With input "default", "default: Input/output error" matches, but "defaults: ..." does not,
  // because ": " must follow the name at once; an empty input never matches.
  return !input.empty() && line.starts_with(input) && line.substr(input.size()).starts_with(": ");
}

EncoderSession::EncoderSession(std::unique_ptr<ProcessHandle> child, Clock::time_point started)
    : child_(std::move(child)), started_(started) {}

asio::awaitable<void> EncoderSession::watch(std::shared_ptr<EncoderSession> session,
                                            std::shared_ptr<EventStream> events, EncoderWatch watch) {
  EncoderEnd end;
  // Terminated comes after every line of both streams; a stream that ends
  // without it (closed, or a failed wait) ends the run all the same.
  while (auto event = co_await events->recv()) {
    if (event->kind == ProcessEvent::Kind::Terminated) {
      end.exit_code = event->code;
      break;
    }
    // note_output latches audio_lost_, so on_audio_lost is called at most once per session.
    if (session->note_output(*event, watch.audio_input) && watch.on_audio_lost)
      watch.on_audio_lost(std::string(trimmed(event->data)));
  }
  events->close();
  // finish runs even when the stream ended without Terminated, leaving exit_code at -1.
  session->finish(end);
  EncoderEnd final_end;
  {
    std::lock_guard guard(session->lock_);
    // Read back because finish fills in said and asked from the session's state.
    final_end = *session->end_;
  }
  if (!final_end.asked && watch.on_own_end) watch.on_own_end(final_end);
}

bool EncoderSession::note_output(const ProcessEvent& event, std::string_view audio_input) {
  std::lock_guard guard(lock_);
  switch (event.kind) {
    case ProcessEvent::Kind::Stdout:
      if (!frames_written_ && reports_written_frames(event.data)) {
        frames_written_ = true;
        // A stop asked before any frame sends its quit here, on the first frames.
        if (stop_requested_) send_quit_locked();
      }
      break;
    case ProcessEvent::Kind::Stderr:
      said_.note(event.data);
      // A source that goes while the encoder stops is no news.
      if (!audio_lost_ && !stop_requested_ && !killed_ && reports_input_failure(event.data, audio_input))
        return audio_lost_ = true;
      break;
    case ProcessEvent::Kind::Error:
    case ProcessEvent::Kind::Terminated:
      break;
  }
  return false;
}

void EncoderSession::finish(EncoderEnd end) {
  std::vector<ParkedResume> waiters;
  {
    std::lock_guard guard(lock_);
    end.said = said_;
    end.asked = stop_requested_ || killed_;
    end_ = std::move(end);
    // Waiters are taken out under the lock but resumed after it is let go, since each resumed
    // wait_end takes lock_ again.
    waiters.swap(end_waiters_);
  }
  changed_.notify_all();
  for (auto& waiter : waiters) waiter.resume();
}

void EncoderSession::send_quit_locked() {
  // quit_sent_ keeps it to one "q"; after release() there is no child to write to.
  if (quit_sent_ || !child_) return;
  quit_sent_ = true;
  // One byte, no line end: the encoder reads it as its quit key. A failed
  // write (the encoder has gone) is seen as its end.
  static constexpr uint8_t kQuit[] = {'q'};
  (void)child_->write_stdin(kQuit);
}

void EncoderSession::request_stop(TaskRuntime& tasks) {
  {
    std::lock_guard guard(lock_);
    if (stop_requested_ || killed_ || end_) return;
    stop_requested_ = true;
    if (frames_written_) return send_quit_locked();
  }
  tasks.spawn([](std::shared_ptr<EncoderSession> self) -> asio::awaitable<void> {
    // The deadline counts from the start, not the request: a stop 2s in waits about 3s, one after
    // 5s fires at once; the coroutine's shared_ptr keeps the session alive meanwhile.
    asio::steady_timer timer(co_await asio::this_coro::executor, self->started_ + kFirstFramesWait);
    co_await timer.async_wait(asio::use_awaitable);
    std::lock_guard guard(self->lock_);
    // If frames came first, note_output already sent the quit and quit_sent_ makes this a no-op.
    if (!self->end_ && !self->killed_) self->send_quit_locked();
  }(shared_from_this()));
}

void EncoderSession::kill() {
  std::lock_guard guard(lock_);
  killed_ = true;
  // killed_ is set even when the encoder has already ended, so finish cannot count the end as its
  // own.
  if (child_ && !end_) (void)child_->kill();
}

bool EncoderSession::frames_written() const {
  std::lock_guard guard(lock_);
  return frames_written_;
}

int EncoderSession::pid() const {
  std::lock_guard guard(lock_);
  return child_ ? child_->pid() : -1;
}

bool EncoderSession::ended() const {
  std::lock_guard guard(lock_);
  return end_.has_value();
}

asio::awaitable<EncoderEnd> EncoderSession::wait_end() {
  {
    std::lock_guard guard(lock_);
    if (end_) co_return *end_;
  }
  // Suspends without holding a thread; finish() resumes us on our own executor.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lock(lock_);
        // Checked again under the lock: finish may have run since the first check, and its waiter
        // list is already gone.
        if (end_) {
          lock.unlock();
          asio::post(std::move(handler));
          return;
        }
        end_waiters_.push_back(park_handler(std::move(handler)));
      },
      asio::use_awaitable);
  std::lock_guard guard(lock_);
  // finish sets end_ before resuming any waiter, so it is filled here.
  co_return *end_;
}

std::optional<EncoderEnd> EncoderSession::wait_end_for(Clock::duration limit) {
  std::unique_lock lock(lock_);
  // A zero limit just polls; the predicate also covers spurious wakeups.
  if (!changed_.wait_for(lock, limit, [&] { return end_.has_value(); })) return std::nullopt;
  return *end_;
}

void EncoderSession::release() {
  std::unique_ptr<ProcessHandle> child;
  {
    std::lock_guard guard(lock_);
    // Moved out so the handle is destroyed when the function returns, outside lock_.
    child = std::move(child_);
  }
}

}  // namespace vellumin
