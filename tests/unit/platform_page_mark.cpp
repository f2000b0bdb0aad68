#include "platform/page_mark.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vellumin {
namespace {

// The corner of a page as the window holds it: opaque 0xAARRGGBB words over
// a background of `blue`, with `mark` stamped the way the page stamps it
// (see stampPageMark in the page bundle), each level of blue moved by `drift`.
struct Corner {
  static constexpr size_t kStride = kPageMarkWidth * 4 + 8;  // rows with padding, as cairo may give
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * kPageMarkHeight);

  void fill(uint8_t blue) {
    for (int y = 0; y < kPageMarkHeight; ++y)
      for (int x = 0; x < kPageMarkWidth; ++x) set(x, y, 0xFF404000u | blue);
  }
  void stamp(uint16_t mark, uint8_t blue, int drift = 0) {
    for (int y = 0; y < kPageMarkHeight; ++y)
      for (int x = 0; x < kPageMarkWidth; ++x) {
        bool bit = (mark >> (x / kPageMarkBlock)) & 1;
        if (x % kPageMarkBlock >= kPageMarkBlock / 2) bit = !bit;  // the right half says the opposite
        int b = (blue & ~7) | (bit ? 6 : 1);
        set(x, y, 0xFF404000u | uint32_t(b + drift));
      }
  }
  void set(int x, int y, uint32_t word) { std::memcpy(&bytes[y * kStride + x * 4], &word, 4); }
  std::optional<uint16_t> read() const { return read_page_mark(bytes.data(), kStride); }
};

TEST(PageMark, ReadsWhatThePageStampedOverAnyBlueAndALevelOfRoundingEitherWay) {
  for (uint16_t mark : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}, uint16_t{0xA5C3}, uint16_t{0xFFFF}})
    for (uint8_t blue : {uint8_t{0}, uint8_t{130}, uint8_t{255}})
      for (int drift : {-1, 0, 1}) {
        if (blue == 0 && drift < 0) continue;  // no level below 0 to round to
        Corner corner;
        corner.stamp(mark, blue, drift);
        EXPECT_EQ(corner.read(), mark) << "mark " << mark << " blue " << int(blue) << " drift " << drift;
      }
}

TEST(PageMark, FindsNoneWhereTheCornerHoldsNoStamp) {
  Corner transparent;  // a page's corner never drawn: all zero
  EXPECT_EQ(transparent.read(), std::nullopt);

  for (uint8_t blue : {uint8_t{1}, uint8_t{6}, uint8_t{130}}) {
    Corner even;  // a picture's even area, whatever its blue
    even.fill(blue);
    EXPECT_EQ(even.read(), std::nullopt) << int(blue);
  }

  Corner half;  // stamped, then one half of a block covered by something else
  half.stamp(0x1234, 90);
  half.set(2 * kPageMarkBlock + 2, 2, 0xFF404000u | 94);  // bit 2 is set: its right half said 1
  EXPECT_EQ(half.read(), std::nullopt) << "a block whose halves say the same is not a bit";

  Corner faded;  // stamped, but drawn at less than full opacity
  faded.stamp(0x1234, 90);
  faded.set(5 * kPageMarkBlock + 2, 2, 0xC0404000u | 94);
  EXPECT_EQ(faded.read(), std::nullopt);
}

}  // namespace
}  // namespace vellumin
