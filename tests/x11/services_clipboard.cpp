/*
 * Checks the GTK clipboard service from outside the process: an image from write_image must reach
 * xclip as both PNG and BMP with the same size and pixels, a second write must replace the first,
 * and pixels whose length does not fit the size must be refused. Helpers build a fixed RGBA
 * pattern, turn xclip output into bytes and read little-endian header fields.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "codec/image_codec.hpp"
#include "platform/linux/services.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

using testing::run_while_pumping;

// Each pixel differs, alpha included, so a swapped channel or a dropped alpha shows; pixel (1,2)
// is {40,120,199,253}.
std::vector<uint8_t> sample(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      rgba.insert(rgba.end(), {uint8_t(x * 40), uint8_t(y * 60), uint8_t(200 - x), uint8_t(255 - x * y)});
  return rgba;
}

std::vector<uint8_t> as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(Clipboard, AnotherProgramReadsTheImageAsPngAndBmp) {
  testing::init_gtk();
  auto clipboard = make_gtk_clipboard();
  const uint32_t w = 5, h = 3;
  auto pixels = sample(w, h);
  ASSERT_TRUE(clipboard->write_image(w, h, pixels));

  auto targets = run_while_pumping("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;

  auto png = as_bytes(run_while_pumping("xclip -selection clipboard -t image/png -o"));
  auto decoded = ImageCodec::load_from_memory(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, w);
  EXPECT_EQ(decoded->height, h);
  EXPECT_EQ(decoded->pixels, pixels);

  // Bottom-up BGRA rows behind a 122-byte header.
  auto bmp = as_bytes(run_while_pumping("xclip -selection clipboard -t image/bmp -o"));
  // 5x3 gives 182 bytes; 4-byte pixels keep rows aligned, so no padding is expected.
  ASSERT_EQ(bmp.size(), 122u + w * h * 4);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(le32(bmp, 18), w);
  EXPECT_EQ(le32(bmp, 22), h);
  // Offset 66 is the alpha mask field of the BMP V4 header that fills the 122 bytes.
  EXPECT_EQ(le32(bmp, 66), 0xFF000000u) << "alpha mask";
  // Bottom-up storage puts image row 0 last: 122 + 2*5*4 = offset 162.
  const uint8_t* top_left = bmp.data() + 122 + size_t(h - 1) * w * 4;
  EXPECT_EQ((std::vector<uint8_t>{top_left[2], top_left[1], top_left[0], top_left[3]}),
            (std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4)));
}

TEST(Clipboard, ANewImageReplacesTheOldOne) {
  testing::init_gtk();
  auto clipboard = make_gtk_clipboard();
  ASSERT_TRUE(clipboard->write_image(2, 2, sample(2, 2)));
  auto second = sample(7, 1);
  ASSERT_TRUE(clipboard->write_image(7, 1, second));
  auto decoded = ImageCodec::load_from_memory(as_bytes(run_while_pumping("xclip -selection clipboard -t image/png -o")));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 7u);
  EXPECT_EQ(decoded->pixels, second);
}

TEST(Clipboard, RefusesPixelsThatDoNotMatchTheSize) {
  testing::init_gtk();
  // 3x3 gives 36 bytes where 4x4 needs 64.
  auto wrote = make_gtk_clipboard()->write_image(4, 4, sample(3, 3));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "the image's size does not match its pixels");
}

}  // namespace
}  // namespace vellumin
