/*
 * Tests the PNG writer (png::write_rgba8, ImageCodec::encode_png and the row-filter helpers) and
 * the decoder ImageCodec::load_from_memory. Synthetic images are encoded with each filter,
 * compression level and strip count, then decoded by load_from_memory and, when built with libpng,
 * by libpng too, and compared byte for byte. chunks_of and inflate_idat take the files apart with
 * their own CRC and libdeflate's zlib inflate, so chunk layout, CRCs and the per-row filter-type
 * bytes can be checked directly. Decoder tests feed non-PNG, truncated, corrupt and oversized
 * inputs, as well as PNGs of other colour types written by libspng's encoder.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifdef VELLUMIN_HAVE_LIBPNG
#include <png.h>
#endif

#include "codec/image_codec.hpp"
#include "codec/png_writer.hpp"

namespace vellumin {
namespace {

using png::RowFilter;

// The seed fixes the bytes; size_t{w} * h keeps the pixel count from wrapping in 32 bits.
RgbaImage noise(uint32_t w, uint32_t h, uint32_t seed) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 rng(seed);
  for (auto& b : img.pixels) b = static_cast<uint8_t>(rng());
  return img;
}

// Every pixel is the same opaque colour, so each row after the first equals the one above it.
RgbaImage flat(uint32_t w, uint32_t h) {
  RgbaImage img{w, h, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), {0x20, 0x80, 0xF0, 0xFF});
  return img;
}

// Smooth colour with some noise and varying alpha: every filter wins somewhere.
RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 rng(3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 3 + y);
      p[1] = static_cast<uint8_t>(y * 2 + (rng() & 3));
      p[2] = static_cast<uint8_t>((x ^ y) & 0xF0);
      // The casts wrap, so x * 3 + y and 255 - y cycle through 0 to 255 on wide and tall images
      // instead of saturating.
      p[3] = static_cast<uint8_t>(x < w / 2 ? 255 : 255 - y);
    }
  return img;
}

struct Sample {
  const char* what;
  RgbaImage image;
};

// Covers a single pixel, widths from 2 to 33, a 5000-pixel-wide strip and a 700-row image.
std::vector<Sample> samples() {
  std::vector<Sample> s;
  s.push_back({"random 37x23", noise(37, 23, 1)});
  s.push_back({"flat 64x64", flat(64, 64)});
  s.push_back({"1x1", noise(1, 1, 2)});
  s.push_back({"gradient 200x120", gradient(200, 120)});
  for (uint32_t w : {2u, 3u, 5u, 7u, 8u, 9u, 17u, 33u})
    s.push_back({"odd width", noise(w, 5, w)});
  s.push_back({"wide 5000x3", gradient(5000, 3)});
  s.push_back({"tall 3x700", gradient(3, 700)});
  return s;
}

// The five fixed filters in order, whose enum values equal the PNG filter-type byte, then
// adaptive.
constexpr RowFilter kFilters[] = {RowFilter::none,    RowFilter::sub,   RowFilter::up,
                                  RowFilter::average, RowFilter::paeth, RowFilter::adaptive};

// A failure is recorded, but an empty vector is still returned, so the caller's decode then fails
// too.
std::vector<uint8_t> encode(const RgbaImage& img, RowFilter filter = RowFilter::adaptive, int level = 1) {
  auto png = png::write_rgba8(img.width, img.height, img.pixels, {level, filter});
  EXPECT_TRUE(png.has_value()) << png.error();
  return png ? *png : std::vector<uint8_t>{};
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Bitwise CRC-32 as the PNG format defines it, independent of libdeflate's.
uint32_t slow_crc(const uint8_t* p, size_t n) {
  // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the constant is XORed
  // in only on those steps, with no branch.
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
  }
  return ~c;
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  bool crc_ok = false;
};

// Walks the chunks after the 8-byte signature: each one is a 4-byte length, a 4-byte type, the
// data and a 4-byte CRC over type and data, hence 12 + len bytes. It stops at the first chunk that
// would run past the end, and the check after the loop reports any bytes left over.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& png) {
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len = be32(&png[at]);
    if (at + 12 + len > png.size()) break;
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    c.data.assign(png.begin() + at + 8, png.begin() + at + 8 + len);
    c.crc_ok = be32(&png[at + 8 + len]) == slow_crc(&png[at + 4], 4 + len);
    chunks.push_back(std::move(c));
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size()) << "bytes after the last whole chunk";
  return chunks;
}

// The filtered rows: filter-type byte, then the row.
std::vector<uint8_t> inflate_idat(const std::vector<uint8_t>& png, size_t expected) {
  std::vector<uint8_t> zlib;
  for (const auto& c : chunks_of(png))
    if (c.type == "IDAT") zlib.insert(zlib.end(), c.data.begin(), c.data.end());
  std::vector<uint8_t> raw(expected);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t got = 0;
  auto r = libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), raw.data(), raw.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(got, expected);
  return raw;
}

// Each sample is checked with each filter, and the pixels must match exactly.
TEST(PngWriter, RoundTripsThroughSpngWithEveryFilter) {
  for (const auto& s : samples()) {
    for (RowFilter f : kFilters) {
      SCOPED_TRACE(std::string(s.what) + " " + std::to_string(s.image.width) + "x" +
                   std::to_string(s.image.height) + " filter " + std::to_string(int(f)));
      auto decoded = ImageCodec::load_from_memory(encode(s.image, f));
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(decoded->width, s.image.width);
      EXPECT_EQ(decoded->height, s.image.height);
      EXPECT_TRUE(decoded->pixels == s.image.pixels);
    }
  }
}

TEST(PngWriter, RoundTripsAtEveryCompressionLevel) {
  RgbaImage img = gradient(150, 40);
  // Levels 0 through 12 must all work; 13 is refused in RefusesBadArguments.
  for (int level = 0; level <= 12; ++level) {
    SCOPED_TRACE(level);
    auto decoded = ImageCodec::load_from_memory(encode(img, RowFilter::adaptive, level));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->pixels == img.pixels);
  }
}

#ifdef VELLUMIN_HAVE_LIBPNG
// A second, stricter reader: libpng checks CRCs, the Adler-32 and chunk order.
std::vector<uint8_t> libpng_decode(const std::vector<uint8_t>& png, uint32_t& w, uint32_t& h) {
  // Uses libpng's simplified API: PNG_FORMAT_RGBA asks for 8-bit RGBA output, and a row stride of
  // 0 means packed rows. A failure is recorded and an empty vector returned, which then fails the
  // pixel comparison.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
    ADD_FAILURE() << image.message;
    return {};
  }
  w = image.width;
  h = image.height;
  return out;
}

TEST(PngWriter, RoundTripsThroughLibpng) {
  for (const auto& s : samples()) {
    for (RowFilter f : kFilters) {
      SCOPED_TRACE(std::string(s.what) + " filter " + std::to_string(int(f)));
      uint32_t w = 0, h = 0;
      auto pixels = libpng_decode(encode(s.image, f), w, h);
      EXPECT_EQ(w, s.image.width);
      EXPECT_EQ(h, s.image.height);
      EXPECT_TRUE(pixels == s.image.pixels);
    }
  }
}
#endif

// Strips compressed apart are joined into one zlib stream: a strict inflate
// must take it whole with its checksum, holding the very rows that one strip
// gives, whatever the count, level or filter.
TEST(PngWriter, StripsJoinIntoOneStreamOfTheSameRows) {
  // strips is the count passed as the writer's third option; 0 leaves the choice to the writer.
  struct Case {
    const char* what;
    RgbaImage image;
    unsigned strips;
    int level;
    RowFilter filter;
  };
  std::vector<Case> cases = {
      {"two strips", gradient(150, 40), 2, 1, RowFilter::adaptive},
      {"rows not divisible by the count", gradient(150, 41), 7, 1, RowFilter::adaptive},
      {"one row a strip", noise(9, 5, 4), 5, 1, RowFilter::paeth},
      {"more strips than rows", noise(9, 3, 5), 16, 1, RowFilter::sub},
      {"stored blocks", gradient(150, 40), 3, 0, RowFilter::none},
      {"slowest level", gradient(150, 40), 4, 12, RowFilter::adaptive},
      {"flat", flat(64, 64), 3, 1, RowFilter::adaptive},
      {"1x1", noise(1, 1, 2), 4, 1, RowFilter::adaptive},
      {"chosen by size and cores", gradient(1024, 768), 0, 1, RowFilter::adaptive},
  };
  // Each strip's stream ends at a different bit of its last byte, the
  // joining stored block's header spilling into a byte of its own or not.
  for (uint32_t seed = 0; seed < 48; ++seed) cases.push_back({"bit ends", noise(13, 6, seed), 3, 1, RowFilter::up});

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.image.width) + "x" +
                 std::to_string(c.image.height) + " strips " + std::to_string(c.strips));
    const RgbaImage& img = c.image;
    auto png = png::write_rgba8(img.width, img.height, img.pixels, {c.level, c.filter, c.strips});
    ASSERT_TRUE(png.has_value()) << png.error();
    // The same image in one strip is the reference stream.
    auto whole = png::write_rgba8(img.width, img.height, img.pixels, {c.level, c.filter, 1});
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // One filter-type byte per row: 150 x 40 gives 40 * 601 = 24040 bytes.
    const size_t raw_size = size_t{img.height} * (img.width * 4 + 1);
    // Equal inflated bytes mean that a strip's first row is filtered against the previous strip's
    // last row, exactly as in one stream, and is given the same filter choice.
    EXPECT_TRUE(inflate_idat(*png, raw_size) == inflate_idat(*whole, raw_size));

    auto decoded = ImageCodec::load_from_memory(*png);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->pixels == img.pixels);
#ifdef VELLUMIN_HAVE_LIBPNG
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(libpng_decode(*png, w, h) == img.pixels);
#endif
  }
}

TEST(PngWriter, WritesOnlyHeaderDataAndEndWithValidCrcs) {
  RgbaImage img = gradient(300, 7);
  auto png = ImageCodec::encode_png(img.width, img.height, img.pixels);
  ASSERT_TRUE(png.has_value()) << png.error();
  // Fails at once if the file is shorter than the signature, before memcmp reads it.
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(png->size(), 8u);
  EXPECT_EQ(std::memcmp(png->data(), signature, 8), 0);

  auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  for (const auto& c : chunks) EXPECT_TRUE(c.crc_ok) << c.type;
  EXPECT_TRUE(chunks[2].data.empty());

  // Width and height are big-endian: 0, 0, 1, 44 gives 256 + 44 = 300, followed by depth 8, colour
  // type 6 and three zero method bytes.
  const std::vector<uint8_t> ihdr = {0, 0, 1, 44, 0, 0, 0, 7, 8, 6, 0, 0, 0};  // 300 x 7, 8-bit RGBA
  EXPECT_EQ(chunks[0].data, ihdr);
  // The return value is unused; only the inflate checks inside matter here, over 7 * 1201 = 8407
  // bytes.
  inflate_idat(*png, 7 * (300 * 4 + 1));
}

TEST(PngWriter, AdaptiveChoiceTakesTheCheapestFilterPerRow) {
  RgbaImage img = gradient(97, 60);
  // Some rows of noise and repeated rows, so several filters win.
  for (uint32_t y = 20; y < 30; ++y) {
    auto row = noise(97, 1, y);
    std::copy(row.pixels.begin(), row.pixels.end(), img.pixels.begin() + y * 97 * 4);
  }
  // Rows 40 to 49 become copies of row 39.
  for (uint32_t y = 40; y < 50; ++y)
    std::copy_n(img.pixels.begin() + 39 * 97 * 4, 97 * 4, img.pixels.begin() + y * 97 * 4);

  const size_t n = 97 * 4;
  auto raw = inflate_idat(encode(img), 60 * (n + 1));
  ASSERT_EQ(raw.size(), 60 * (n + 1));
  std::vector<uint8_t> zeros(n), out(n);
  std::set<int> chosen;
  for (size_t y = 0; y < 60; ++y) {
    SCOPED_TRACE(y);
    const uint8_t* cur = &img.pixels[y * n];
    // The first row is filtered against a row of zeros, as PNG does for the row above it.
    const uint8_t* prev = y == 0 ? zeros.data() : cur - n;
    uint64_t costs[5];
    for (int f = 0; f < 5; ++f) {
      png::filter_row(static_cast<RowFilter>(f), cur, prev, out.data(), n);
      costs[f] = png::row_cost(out.data(), n);
    }
    // min_element takes the first of equal costs, so the writer must break ties toward the lower
    // filter number.
    int best = int(std::min_element(costs, costs + 5) - costs);
    // Each filtered row starts with its filter-type byte.
    int got = raw[y * (n + 1)];
    EXPECT_EQ(got, best);
    chosen.insert(got);
    if (y >= 41 && y < 50) {
      EXPECT_EQ(got, int(RowFilter::up)) << "a repeated row filters to zeros";
    }
  }
  // The noise rows, the copied rows and the gradient must between them bring at least three
  // different filters into use.
  EXPECT_GE(chosen.size(), 3u);
}

// The PNG format's own formulas, written the plain way.
uint8_t reference_predictor(RowFilter f, int a, int b, int c) {
  switch (f) {
    case RowFilter::sub: return uint8_t(a);
    case RowFilter::up: return uint8_t(b);
    case RowFilter::average: return uint8_t((a + b) / 2);
    case RowFilter::paeth: {
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return uint8_t(a);
      if (pb <= pc) return uint8_t(b);
      return uint8_t(c);
    }
    default: return 0;
  }
}

TEST(PngWriter, EachFilterMatchesItsDefinition) {
  std::mt19937 rng(11);
  for (size_t pixels : {1u, 2u, 8u, 9u, 10u, 64u, 301u}) {
    const size_t n = pixels * 4;
    std::vector<uint8_t> cur(n), prev(n), out(n);
    for (int round = 0; round < 4; ++round) {
      // Extremes as well as random bytes, where the 8-bit arithmetic can wrap.
      for (size_t i = 0; i < n; ++i) {
        cur[i] = round == 0 ? 255 : round == 1 ? 0 : uint8_t(rng());
        prev[i] = round == 0 ? 0 : round == 1 ? 255 : uint8_t(rng());
      }
      for (RowFilter f : {RowFilter::none, RowFilter::sub, RowFilter::up, RowFilter::average, RowFilter::paeth}) {
        SCOPED_TRACE("pixels " + std::to_string(pixels) + " filter " + std::to_string(int(f)));
        png::filter_row(f, cur.data(), prev.data(), out.data(), n);
        for (size_t i = 0; i < n; ++i) {
          // At 4 bytes a pixel, a and c come from 4 bytes back and are 0 within the first pixel.
          int a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
          // The difference wraps mod 256: cur 0 with a prediction of 255 gives 1.
          uint8_t expected = uint8_t(cur[i] - reference_predictor(f, a, b, c));
          ASSERT_EQ(out[i], expected) << "byte " << i;
        }
      }
    }
  }
}

TEST(PngWriter, PaethPredictorMatchesItsDefinitionForEveryInput) {
  // All 2^24 triples of byte values.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c = 0; c < 256; ++c)
        ASSERT_EQ(png::paeth_predictor(uint8_t(a), uint8_t(b), uint8_t(c)),
                  reference_predictor(RowFilter::paeth, a, b, c))
            << "a " << a << " b " << b << " c " << c;
}

TEST(PngWriter, RowCostSumsSignedMagnitudes) {
  std::vector<uint8_t> row = {0, 1, 255, 128, 127, 129};  // 0 + 1 + 1 + 128 + 127 + 127
  EXPECT_EQ(png::row_cost(row.data(), row.size()), 384u);
  // Each 0x80 is -128 as a signed byte, so 100 of them cost 12800.
  std::vector<uint8_t> long_row(100, 0x80);  // blocks and tail
  EXPECT_EQ(png::row_cost(long_row.data(), long_row.size()), 12800u);
}

TEST(PngWriter, RefusesBadArguments) {
  std::vector<uint8_t> pixels(16);
  struct Case {
    const char* what;
    uint32_t w, h;
    size_t size;
    std::string_view error;
  };
  // The last size is (2^31 - 1)^2 * 4 = 2^64 - 2^34 + 4, which still fits in 64 bits, so the
  // needed count is printed exactly; a side of 2^31 exceeds PNG's largest side of 2^31 - 1.
  const Case cases[] = {
      {"zero width", 0, 4, 0, "PNG encoding failed: the image is empty (0 x 4 pixels)."},
      {"zero height", 4, 0, 0, "PNG encoding failed: the image is empty (4 x 0 pixels)."},
      {"buffer too short", 2, 2, 15,
       "PNG encoding failed: 15 bytes of pixels for a 2 x 2 RGBA image, which needs 16."},
      {"buffer too long", 1, 3, 16,
       "PNG encoding failed: 16 bytes of pixels for a 1 x 3 RGBA image, which needs 12."},
      {"beyond PNG's limit", 0x80000000u, 1, 16,
       "PNG encoding failed: 2147483648 x 1 pixels is larger than PNG allows."},
      {"largest size still computed exactly", 0x7FFFFFFFu, 0x7FFFFFFFu, 16,
       "PNG encoding failed: 16 bytes of pixels for a 2147483647 x 2147483647 RGBA image, which "
       "needs 18446744056529682436."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call gets only the first c.size bytes of a 16-byte buffer.
    auto png = ImageCodec::encode_png(c.w, c.h, std::span(pixels.data(), c.size));
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error(), c.error);
  }
  // Level 13 is one past the highest level accepted above.
  auto bad_level = png::write_rgba8(2, 2, pixels, {13, RowFilter::adaptive});
  EXPECT_FALSE(bad_level.has_value());
}

// A PNG of only a header (and an empty end), its CRCs right.
std::vector<uint8_t> header_only_png(uint32_t w, uint32_t h) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    auto put32 = [&](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(v >> s));
    };
    put32(uint32_t(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    // The CRC covers the type and the data, from start to the current end.
    put32(slow_crc(&png[start], png.size() - start));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IEND", {});
  return png;
}

TEST(ImageDecoder, DecodesATallImage) {
  // A stitched scrolling capture can be far taller than any screen.
  RgbaImage img = gradient(4, 40000);
  // 40000 rows of 4 pixels, encoded adaptively at level 1, must decode unchanged.
  auto decoded = ImageCodec::load_from_memory(encode(img));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->height, 40000u);
  EXPECT_TRUE(decoded->pixels == img.pixels);
}

TEST(ImageDecoder, RefusesWhatIsNotAnImage) {
  const std::string text = "data:image/png;base64,";
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  // Empty input, text, the start of a JPEG and only half a signature must all get the same
  // message.
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(text.begin(), text.end()), jpeg,
                            std::vector<uint8_t>{0x89, 'P', 'N', 'G'}}) {
    auto image = ImageCodec::load_from_memory(bytes);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "Cannot decode the image: the data is not a PNG image.");
  }
}

TEST(ImageDecoder, RefusesTruncatedAndCorruptPngs) {
  auto png = encode(noise(64, 64, 5));
  // 8 signature bytes, plus 12 + 13 for IHDR, plus the IDAT length and type, give the offset of
  // the first IDAT data byte.
  const size_t idat_data = 8 + 25 + 8;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // 20 bytes ends inside IHDR, which runs from 8 to 33; end() - 12 drops only IEND, and end() - 16
  // also drops IDAT's CRC.
  std::vector<Case> cases = {
      {"only the signature", {png.begin(), png.begin() + 8}},
      {"cut inside the header", {png.begin(), png.begin() + 20}},
      {"cut after the header", {png.begin(), png.begin() + 33}},
      {"cut inside the data", {png.begin(), png.begin() + png.size() / 2}},
      {"cut before the data's CRC", {png.begin(), png.end() - 16}},
      {"cut before the end chunk", {png.begin(), png.end() - 12}},
  };
  const size_t kTruncations = cases.size();
  auto flipped = png;
  flipped[idat_data + 100] ^= 0x01;
  cases.push_back({"a data byte changed", flipped});
  auto bad_header = png;
  // IHDR data starts at 16, and the colour type is its byte 9. The stale CRC means the refusal may
  // come from either check, so only the message prefix is tested.
  bad_header[8 + 8 + 9] = 7;  // colour type 7 does not exist (CRC left as it was)
  cases.push_back({"a header byte changed", bad_header});

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto image = ImageCodec::load_from_memory(cases[i].bytes);
    ASSERT_FALSE(image.has_value());
    if (i < kTruncations)
      EXPECT_EQ(image.error(), "Cannot decode the image: the PNG data is truncated.");
    else
      EXPECT_TRUE(image.error().starts_with("Cannot decode the image: ")) << image.error();
  }
}

TEST(ImageDecoder, RefusesHeadersThatClaimHugeImages) {
  struct Case {
    uint32_t w, h;
  };
  // Beyond the side limit; within it but over a gigabyte; a plausible size
  // that a 57-byte file cannot possibly hold.
  for (auto c : {Case{300000, 1}, Case{1, 300000}, Case{20000, 20000}, Case{4000, 4000}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto image = ImageCodec::load_from_memory(header_only_png(c.w, c.h));
    ASSERT_FALSE(image.has_value());
    EXPECT_TRUE(image.error().starts_with("Cannot decode the image: ")) << image.error();
  }
}

// Other colour types and depths, written by libspng's own encoder.
std::vector<uint8_t> spng_write(uint32_t w, uint32_t h, uint8_t colour, uint8_t depth,
                                const std::vector<uint8_t>& data, const spng_plte* plte = nullptr,
                                const spng_trns* trns = nullptr) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, depth, colour, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  if (plte) spng_set_plte(ctx, const_cast<spng_plte*>(plte));
  if (trns) spng_set_trns(ctx, const_cast<spng_trns*>(trns));
  int e = spng_encode_image(ctx, data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(e, 0) << spng_strerror(e);
  size_t len = 0;
  int err = 0;
  auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

TEST(ImageDecoder, ConvertsEveryColourTypeToRgba8) {
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {10, 20, 30, 0};
  plte.entries[1] = {200, 150, 100, 0};
  spng_trns trns{};
  trns.n_type3_entries = 1;
  // Palette entry 0 gets alpha 64.
  trns.type3_alpha[0] = 64;  // entry 1 stays opaque

  struct Case {
    const char* what;
    std::vector<uint8_t> png;
    std::vector<uint8_t> rgba;
  };
  // Grey expands to equal R, G and B, and missing alpha becomes 255. Each 16-bit sample repeats
  // its byte, so 0xABAB = 0xAB * 257 reduces to 0xAB whether the high byte is kept or the sample
  // is scaled by 255 / 65535.
  const Case cases[] = {
      {"grey 8-bit", spng_write(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 200}),
       {0, 0, 0, 255, 200, 200, 200, 255}},
      {"grey and alpha", spng_write(2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {7, 100, 250, 0}),
       {7, 7, 7, 100, 250, 250, 250, 0}},
      {"RGB 8-bit", spng_write(1, 2, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3, 4, 5, 6}),
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"palette with transparency", spng_write(2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1}, &plte, &trns),
       {10, 20, 30, 64, 200, 150, 100, 255}},
      {"RGBA 16-bit", spng_write(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, {0xAB, 0xAB, 0x12, 0x12, 0xFF, 0xFF, 0x80, 0x80}),
       {0xAB, 0x12, 0xFF, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = ImageCodec::load_from_memory(c.png);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

}  // namespace
}  // namespace vellumin
