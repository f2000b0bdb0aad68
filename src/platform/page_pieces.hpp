#pragma once
// A page's long message travels in pieces: {id, more, size} for each piece
// but the last, with `size` the whole text's length on the first, then
// {id, text} with the last. Whatever a page sends, what is kept for the
// messages not yet whole stays within fixed bounds: a page that starts
// messages and never ends them, or declares a size of 1e18, costs at most
// PagePieces::Limits::most_bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vellumin {

// A page's message longer than this many characters travels in pieces
// (bench/big_payload.py: with 1 Mi a request of 200 MB peaks at 1.1 times
// its size in the program, with 2 Mi at 1.13, with 4 Mi at 1.25, whole at
// 4.1). With 2 Mi a full-HD screenshot's data URL travels whole.
inline constexpr size_t kPageMessagePiece = size_t{2} << 20;

// A script number as an integer: none unless it is one exactly, within
// [lowest, highest] (a double holds every integer up to 2^53).
std::optional<int64_t> exact_integer(double value, int64_t lowest, int64_t highest);

class PagePieces {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    // All the messages being gathered together, in bytes of UTF-8; also the
    // largest message that may be sent in pieces. An image's data URL for
    // the largest picture the codecs decode (1 GiB of pixels) fits.
    size_t most_bytes = size_t{1} << 30;
    // Messages being gathered at once: a page sends a long one piece after
    // piece, and seldom more than one at a time.
    size_t most_open = 8;
    // One piece's UTF-8: kPageMessagePiece characters of up to 3 bytes each.
    size_t piece_bytes = 3 * kPageMessagePiece;
    // A message that gains no piece for this long is given up.
    Clock::duration idle = std::chrono::seconds(60);
  };

  PagePieces() = default;
  explicit PagePieces(Limits limits) : limits_(limits) {}

  // One piece of message `id` (a script number, checked here), `last` or
  // not; `declared` the length the first piece says the whole text has.
  // Answers the whole text with the last piece, none while more are to
  // come; an error refuses the piece and forgets what came before it of the
  // same message.
  Result<std::optional<std::string>> add(double id, bool last, std::optional<double> declared,
                                          std::string_view piece, Clock::time_point now);
  // Gives up the messages idle for Limits::idle at `now`.
  void drop_idle(Clock::time_point now);
  // A new document: nothing from the last one is finished.
  void clear();

  size_t open() const { return open_.size(); }
  // The bytes kept or reserved for the messages being gathered.
  size_t held() const { return held_; }

 private:
  struct Open {
    std::string text;
    size_t charged = 0;  // what `held_` counts for it: its capacity
    Clock::time_point last_piece;
  };
  void forget(std::map<int64_t, Open>::iterator at);

  Limits limits_;
  std::map<int64_t, Open> open_;
  size_t held_ = 0;
};

}  // namespace vellumin
