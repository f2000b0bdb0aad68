/*
 * Tests bmp::write_rgba8, which turns a width, a height and an RGBA buffer into a BMP file: the
 * header fields are read back as little-endian integers, the pixels must come out as BGRA with
 * alpha forced to 255 in top-down row order, and empty images, mismatched buffers and sizes the
 * format cannot hold must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec/bmp_writer.hpp"

namespace vellumin {
namespace {

// Reads a little-endian 32-bit value at byte offset at.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(BmpWriter, WritesATopDownOpaqueBgraFileAReaderTakesAsIs) {
  // 3 x 2, every pixel different, alpha anything: the file must be opaque.
  std::vector<uint8_t> rgba;
  for (uint8_t i = 0; i < 6; ++i) rgba.insert(rgba.end(), {uint8_t(10 * i), uint8_t(10 * i + 1), uint8_t(10 * i + 2), uint8_t(i)});
  auto file = bmp::write_rgba8(3, 2, rgba);
  ASSERT_TRUE(file) << file.error();
  // A 14-byte file header, a 40-byte info header and 3 * 2 * 4 = 24 pixel bytes.
  ASSERT_EQ(file->size(), 14u + 40u + 24u);
  EXPECT_EQ((*file)[0], 'B');
  EXPECT_EQ((*file)[1], 'M');
  EXPECT_EQ(u32(*file, 2), file->size());
  EXPECT_EQ(u32(*file, 10), 54u);
  EXPECT_EQ(u32(*file, 14), 40u);
  EXPECT_EQ(u32(*file, 18), 3u);
  EXPECT_EQ(int32_t(u32(*file, 22)), -2);  // top-down
  EXPECT_EQ((*file)[28], 32);
  EXPECT_EQ(u32(*file, 30), 0u);  // uncompressed
  // Top-down rows of 4-byte pixels need no padding or flip, so pixel p sits at 54 + 4p.
  for (size_t p = 0; p < 6; ++p) {
    const uint8_t* px = file->data() + 54 + 4 * p;
    EXPECT_EQ(px[0], rgba[4 * p + 2]) << p;
    EXPECT_EQ(px[1], rgba[4 * p + 1]) << p;
    EXPECT_EQ(px[2], rgba[4 * p]) << p;
    EXPECT_EQ(px[3], 0xFF) << p;
  }
}

TEST(BmpWriter, RefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    uint32_t width, height;
    size_t bytes;
  } cases[] = {
      {"empty", 0, 5, 0},
      {"short buffer", 2, 2, 15},
      {"long buffer", 2, 2, 17},
      {"height past a signed field", 1, 0x80000000u, 0},
      {"file past 4 GiB", 65536, 16384, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rgba(c.bytes);
    auto file = bmp::write_rgba8(c.width, c.height, rgba);
    EXPECT_FALSE(file) << c.name;
  }
}

}  // namespace
}  // namespace vellumin
