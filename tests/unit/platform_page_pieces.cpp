// The pieces of a page's long message: gathered in order, and within bounds
// whatever a page declares or leaves unfinished.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/page_pieces.hpp"

namespace vellumin {
namespace {

using namespace std::chrono_literals;
const auto t0 = PagePieces::Clock::time_point{} + 1h;

// What an added piece gave: the whole text, "more" while more are to come, or the refusal.
std::string outcome(const Result<std::optional<std::string>>& added) {
  if (!added) return "refused: " + added.error();
  return added->value_or("more");
}

PagePieces small() { return PagePieces({.most_bytes = 1000, .most_open = 2, .piece_bytes = 300, .idle = 60s}); }

TEST(ExactInteger, TakesOnlyIntegersWithinTheRange) {
  struct Case {
    double value;
    std::optional<int64_t> out;
  } cases[] = {
      {1, 1},
      {9007199254740992.0, 9007199254740992},
      {0, std::nullopt},
      {1.5, std::nullopt},
      {-3, std::nullopt},
      {1e18, std::nullopt},
      {1e300, std::nullopt},
      {9223372036854775808.0, std::nullopt},  // 2^63: one past int64
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exact_integer(c.value, 1, int64_t{1} << 53), c.out) << c.value;
  EXPECT_EQ(exact_integer(-9223372036854775808.0, std::numeric_limits<int64_t>::min(), 0),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(exact_integer(9223372036854775807.0, 0, std::numeric_limits<int64_t>::max()), std::nullopt);
}

TEST(PagePieces, GathersEachMessageByItsIdAndForgetsItWhenWhole) {
  PagePieces pieces = small();
  EXPECT_EQ(outcome(pieces.add(1, false, 6, "ab", t0)), "more");
  EXPECT_EQ(outcome(pieces.add(2, false, 4, "xy", t0)), "more");
  EXPECT_EQ(outcome(pieces.add(1, false, 0, "cd", t0)), "more");
  EXPECT_EQ(outcome(pieces.add(2, true, std::nullopt, "z", t0)), "xyz");
  EXPECT_EQ(outcome(pieces.add(1, true, std::nullopt, "ef", t0)), "abcdef");
  EXPECT_EQ(pieces.open(), 0u);
  EXPECT_EQ(pieces.held(), 0u);
  // A last piece with nothing before it is a message of its own.
  EXPECT_EQ(outcome(pieces.add(3, true, std::nullopt, "solo", t0)), "solo");
  // A size smaller than the text (UTF-8 longer than its characters) only costs a copy.
  EXPECT_TRUE(pieces.add(4, false, 2, std::string(200, 'a'), t0).has_value());
  EXPECT_EQ(pieces.add(4, true, std::nullopt, std::string(200, 'b'), t0)->value().size(), 400u);
}

TEST(PagePieces, RefusesWhatWouldGoBeyondItsBoundsAndForgetsThatMessage) {
  struct Case {
    const char* what;
    double id;
    std::optional<double> size;
    size_t piece;
    const char* error;
  } cases[] = {
      {"a size of 1e18", 1, 1e18, 1, "a message may be at most 1000 bytes long"},
      {"a negative size", 1, -1, 1, "a message may be at most 1000 bytes long"},
      {"a size of no integer", 1, 0.5, 1, "a message may be at most 1000 bytes long"},
      {"an id of 1e300", 1e300, 10, 1, "a piece's id must be a positive integer"},
      {"an id of NaN", std::nan(""), 10, 1, "a piece's id must be a positive integer"},
      {"a piece too long", 1, 10, 301, "a piece of a message is longer than 300 bytes"},
  };
  for (const auto& c : cases) {
    PagePieces pieces = small();
    auto got = pieces.add(c.id, false, c.size, std::string(c.piece, 'x'), t0);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), std::string("malformed request: ") + c.error) << c.what;
    EXPECT_EQ(pieces.held(), 0u) << c.what;
  }

  // The messages under way share one budget: a message that would pass it is
  // refused and what it had is given back.
  PagePieces pieces = small();
  ASSERT_TRUE(pieces.add(1, false, 600, "a", t0).has_value());
  EXPECT_EQ(pieces.add(2, false, 600, "b", t0).error(),
            "malformed request: the long messages under way would take more than 1000 bytes");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pieces.add(1, false, 0, std::string(200, 'a'), t0).has_value());
  ASSERT_TRUE(pieces.add(1, false, 0, std::string(300, 'a'), t0).has_value());  // 901 bytes
  EXPECT_EQ(pieces.add(1, false, 0, std::string(100, 'a'), t0).error(),
            "malformed request: a message may be at most 1000 bytes long");
  EXPECT_EQ(pieces.open(), 0u);
  EXPECT_EQ(pieces.held(), 0u);
  // Only so many at once, however small.
  ASSERT_TRUE(pieces.add(1, false, 100, "a", t0).has_value());
  ASSERT_TRUE(pieces.add(2, false, 100, "b", t0).has_value());
  EXPECT_EQ(pieces.add(3, false, 100, "c", t0).error(), "malformed request: more than 2 long messages at once");
  EXPECT_EQ(pieces.open(), 2u);
  EXPECT_LE(pieces.held(), 1000u);
}

TEST(PagePieces, ManyMessagesNeverFinishedHoldNoMoreThanTheLimits) {
  PagePieces pieces;  // the program's own limits
  const std::string mebibyte(size_t{1} << 20, 'x');
  for (int id = 1; id <= 400; ++id) (void)pieces.add(id, false, 1e18, mebibyte, t0);
  for (int id = 401; id <= 800; ++id) (void)pieces.add(id, false, double(mebibyte.size()), mebibyte, t0);
  EXPECT_EQ(pieces.open(), PagePieces::Limits{}.most_open);
  EXPECT_LE(pieces.held(), 10 * mebibyte.size());
}

TEST(PagePieces, AMessageLeftIdleOrFromTheLastDocumentIsGivenUp) {
  PagePieces pieces = small();
  ASSERT_TRUE(pieces.add(1, false, 10, "old", t0).has_value());
  ASSERT_TRUE(pieces.add(2, false, 10, "new", t0 + 50s).has_value());
  pieces.drop_idle(t0 + 60s);
  EXPECT_EQ(pieces.open(), 1u);
  // Its last piece then starts afresh, as a message of its own.
  EXPECT_EQ(outcome(pieces.add(1, true, std::nullopt, "end", t0 + 61s)), "end");
  EXPECT_EQ(outcome(pieces.add(2, true, std::nullopt, "er", t0 + 61s)), "newer");
  ASSERT_TRUE(pieces.add(3, false, 10, "abc", t0).has_value());
  pieces.clear();
  EXPECT_EQ(pieces.open(), 0u);
  EXPECT_EQ(pieces.held(), 0u);
}

}  // namespace
}  // namespace vellumin
