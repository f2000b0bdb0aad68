#include "platform/page_pieces.hpp"

#include <cmath>

namespace vellumin {

std::optional<int64_t> exact_integer(double value, int64_t lowest, int64_t highest) {
  // Compared as doubles first: casting one outside int64's range is undefined.
  if (!std::isfinite(value) || value != std::trunc(value) || !(value >= -0x1p63 && value < 0x1p63))
    return std::nullopt;
  auto out = int64_t(value);
  if (out < lowest || out > highest) return std::nullopt;  // highest not exact as a double
  return out;
}

namespace {

constexpr int64_t kLargestId = int64_t{1} << 53;

std::string mebibytes(size_t bytes) {
  return bytes >= size_t{1} << 20 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

void PagePieces::forget(std::map<int64_t, Open>::iterator at) {
  held_ -= at->second.charged;
  open_.erase(at);
}

void PagePieces::clear() {
  open_.clear();
  held_ = 0;
}

void PagePieces::drop_idle(Clock::time_point now) {
  for (auto at = open_.begin(); at != open_.end();) {
    auto next = std::next(at);
    if (now - at->second.last_piece >= limits_.idle) forget(at);
    at = next;
  }
}

Result<std::optional<std::string>> PagePieces::add(double id_number, bool last, std::optional<double> declared,
                                                    std::string_view piece, Clock::time_point now) {
  drop_idle(now);
  auto id = exact_integer(id_number, 1, kLargestId);
  if (!id) return fail("malformed request: a piece's id must be a positive integer");
  auto at = open_.find(*id);
  auto refuse = [&](std::string why) -> Result<std::optional<std::string>> {
    if (at != open_.end()) forget(at);
    return fail("malformed request: " + why);
  };
  if (piece.size() > limits_.piece_bytes)
    return refuse("a piece of a message is longer than " + mebibytes(limits_.piece_bytes));

  if (at == open_.end()) {
    // A message of one piece is its own text.
    if (last) return std::optional<std::string>(std::string(piece));
    if (open_.size() >= limits_.most_open)
      return refuse("more than " + std::to_string(limits_.most_open) + " long messages at once");
    auto size = exact_integer(declared.value_or(0), 0, int64_t(limits_.most_bytes));
    if (!size) return refuse("a message may be at most " + mebibytes(limits_.most_bytes) + " long");
    // Reserved in full now, so the pieces are copied once; refused when the
    // messages under way would hold more than the limit.
    const size_t wanted = std::max(size_t(*size), piece.size());
    if (wanted > limits_.most_bytes - held_)
      return refuse("the long messages under way would take more than " + mebibytes(limits_.most_bytes));
    at = open_.emplace(*id, Open{}).first;
    at->second.text.reserve(wanted);
    at->second.charged = at->second.text.capacity();
    held_ += at->second.charged;
  }

  Open& open = at->second;
  const size_t needed = open.text.size() + piece.size();
  if (needed > open.text.capacity()) {
    // More than the size said (UTF-8 runs longer than its characters): a
    // fresh string of the exact room keeps the count exact.
    size_t room = std::min(std::max(needed, open.text.capacity() + open.text.capacity() / 2), limits_.most_bytes);
    if (needed > limits_.most_bytes || room > limits_.most_bytes - (held_ - open.charged))
      return refuse("a message may be at most " + mebibytes(limits_.most_bytes) + " long");
    std::string bigger;
    bigger.reserve(room);
    bigger += open.text;
    open.text = std::move(bigger);
    held_ = held_ - open.charged + open.text.capacity();
    open.charged = open.text.capacity();
  }
  open.text += piece;
  open.last_piece = now;
  if (!last) return std::optional<std::string>();
  std::string whole = std::move(open.text);
  forget(at);
  return std::optional<std::string>(std::move(whole));
}

}  // namespace vellumin
