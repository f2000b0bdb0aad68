/*
 * Tests for saving and copying images given as base64 text, in two forms: a data URL whose text
 * after the first comma is the payload, and bare base64. Each test builds a fixture around a
 * scripted platform with an in-memory disk and clipboard, so it can check the bytes written and
 * which file and clipboard operations ran. The reference picture is a 5 by 3 pattern encoded once
 * to PNG in the constructor. Every refusal must leave files and clipboard untouched and answer
 * with the error text of the stage that failed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "capture/image_output.hpp"
#include "codec/base64.hpp"
#include "codec/image_codec.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// Fills every byte with i * 29 + 3 cut to eight bits (byte 0 is 3, byte 1 is 32, byte 9 is 8), so
// a swapped or dropped pixel changes the comparison.
RgbaImage pattern(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(size_t(width) * height * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 29 + 3);
  return image;
}

class ImageOutput : public ::testing::Test {
 protected:
  // A constructor cannot use the fatal ASSERT macros, so a failed encoding is only recorded and
  // png falls back to empty; png_url wraps those PNG bytes as an image/png data URL.
  ImageOutput() : app(p.app()) {
    auto encoded = ImageCodec::encode_png(image.width, image.height, image.pixels);
    EXPECT_TRUE(encoded.has_value());
    png = encoded.value_or(Bytes{});
    png_url = "data:image/png;base64," + Base64Codec::encode(png);
  }

  // Returns null when no file exists at that path, so tests can tell a missing file from an empty
  // one.
  const Bytes* file(const std::string& path) const {
    auto it = p.disk.find(path);
    return it == p.disk.end() ? nullptr : &it->second;
  }

  TestPlatform p;
  App& app;
  RgbaImage image = pattern(5, 3);
  Bytes png;
  std::string png_url;
};

TEST_F(ImageOutput, SavePngWritesTheExactBytesAndAnswersThePathAsSent) {
  p.disk["/tmp/shot.png"] = Bytes(10000, 0xAA);  // an older, longer file is replaced whole
  // The doubled slash is stored under /tmp/shot.png, yet the answer is the path text exactly as it
  // was passed in.
  auto saved = save_png(app, "/tmp//shot.png", png_url);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, "/tmp//shot.png");
  ASSERT_NE(file("/tmp/shot.png"), nullptr);
  EXPECT_EQ(*file("/tmp/shot.png"), png);
}

TEST_F(ImageOutput, SavePngIgnoresTheMediaType) {
  const std::string b64 = Base64Codec::encode(png);
  // Whatever precedes the first comma is ignored, even a missing ";base64" or a missing "data:"
  // prefix, so each variant must write the same PNG bytes.
  for (const std::string& url : {"data:image/jpeg;base64," + b64, "data:;base64," + b64, "data:image/png," + b64,
                                "," + b64}) {
    SCOPED_TRACE(url.substr(0, 24));
    p.disk.clear();
    ASSERT_TRUE(save_png(app, "/tmp/a.png", url).has_value());
    EXPECT_EQ(*file("/tmp/a.png"), png);
  }
}

TEST_F(ImageOutput, SavePngWithNothingAfterTheCommaWritesAnEmptyFile) {
  auto saved = save_png(app, "/tmp/empty.png", "data:image/png;base64,");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_NE(file("/tmp/empty.png"), nullptr);
  EXPECT_TRUE(file("/tmp/empty.png")->empty());
}

// Each refusal must leave the earlier three-byte file and make no files call at all, so decoding
// finishes before anything is written.
TEST_F(ImageOutput, RefusedDataUrlsTouchNoFile) {
  struct Case {
    const char* what;
    std::string url;
  };
  const std::string b64 = Base64Codec::encode(png);
  const Case cases[] = {
      {"no comma", "data:image/png;base64"},
      {"empty text", ""},
      {"a line break", "data:image/png;base64," + b64.substr(0, 8) + "\n" + b64.substr(8)},
      {"padding missing", "data:image/png;base64,Zm9vYg"},
      {"outside the alphabet", "data:image/png;base64,Zm9v-mFy"},
      {"url-safe alphabet", "data:image/png;base64,Zm9v_mFy"},
      {"a second data url after a comma", "data:image/png;base64,Zm9v,Zm9v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p.disk["/tmp/keep.png"] = Bytes{1, 2, 3};
    p.clear_calls();
    auto saved = save_png(app, "/tmp/keep.png", c.url);
    ASSERT_FALSE(saved.has_value());
    auto comma = c.url.find(',');
    // With no comma the answer is "malformed data url"; otherwise it is the base64 decoder's own
    // error for the text after the first comma.
    EXPECT_EQ(saved.error(), comma == std::string::npos
                                 ? std::string("malformed data url")
                                 : Base64Codec::decode(std::string_view(c.url).substr(comma + 1)).error());
    EXPECT_EQ(p.calls_matching("files."), Calls{});
    EXPECT_EQ(*file("/tmp/keep.png"), (Bytes{1, 2, 3}));
  }
}

// A write into a folder that does not exist answers the system text for ENOENT, and an injected
// write failure is passed through word for word by both save functions.
TEST_F(ImageOutput, WriteFailuresAnswerTheIoErrorText) {
  auto missing = save_png(app, "/no/such/folder/shot.png", png_url);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  EXPECT_TRUE(p.disk.empty());

  p.fail("files.write", "Permission denied (os error 13)");
  auto denied = save_png(app, "/tmp/shot.png", png_url);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), "Permission denied (os error 13)");

  auto denied_b64 = save_base64(app, "/tmp/shot.bin", "Zm9vYmFy");
  ASSERT_FALSE(denied_b64.has_value());
  EXPECT_EQ(denied_b64.error(), "Permission denied (os error 13)");
}

// Bare base64 is decoded as a whole: the expected bytes show the text decoding to six bytes, and
// empty text writes an empty file.
TEST_F(ImageOutput, SaveBase64WritesBareBase64) {
  auto saved = save_base64(app, "/tmp/foo.bin", "Zm9vYmFy");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, "/tmp/foo.bin");
  EXPECT_EQ(*file("/tmp/foo.bin"), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));

  auto empty = save_base64(app, "/tmp/none.bin", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(file("/tmp/none.bin")->empty());
}

// The whole data URL, prefix included, goes to the decoder, so the answer is the decoder's error
// for that text and no file operation runs.
TEST_F(ImageOutput, SaveBase64RefusesADataUrl) {
  auto saved = save_base64(app, "/tmp/shot.png", png_url);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), Base64Codec::decode(png_url).error());
  EXPECT_EQ(p.calls_matching("files."), Calls{});
}

// The copied pixels must match the pattern byte for byte, whatever media type the URL names.
TEST_F(ImageOutput, CopyImagePutsThePixelsOnTheClipboard) {
  // A PNG labelled as JPEG is copied as the PNG it is.
  std::string labelled_jpeg = "data:image/jpeg;base64," + Base64Codec::encode(png);
  for (const std::string& url : {png_url, labelled_jpeg}) {
    p.clipboard_image.reset();
    ASSERT_TRUE(copy_image(app, url).has_value());
    ASSERT_TRUE(p.clipboard_image.has_value());
    EXPECT_EQ(p.clipboard_image->width, 5u);
    EXPECT_EQ(p.clipboard_image->height, 3u);
    EXPECT_EQ(p.clipboard_image->pixels, image.pixels);
  }
}

// Each case fails at a different stage: finding the comma, decoding base64, or loading the image;
// an empty payload reaches the image loader as zero bytes.
TEST_F(ImageOutput, CopyImageFailures) {
  struct Case {
    const char* what;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"no comma", "data:image/png", "malformed data url"},
      {"invalid base64", "data:image/png;base64,Zm9vYg", Base64Codec::decode("Zm9vYg").error()},
      {"not an image", "data:image/png;base64,Zm9vYmFy",
       ImageCodec::load_from_memory(Bytes{'f', 'o', 'o', 'b', 'a', 'r'}).error()},
      {"no bytes at all", "data:image/png;base64,", ImageCodec::load_from_memory(Bytes{}).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto copied = copy_image(app, c.url);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), c.error);
  }
  // No failure may reach the clipboard at all.
  EXPECT_EQ(p.calls_matching("clipboard."), Calls{});
  EXPECT_FALSE(p.clipboard_image.has_value());
}

// The clipboard call runs once with the 5x3 pixels and the PNG, and its injected error text
// becomes the answer unchanged.
TEST_F(ImageOutput, CopyImageAnswersTheClipboardError) {
  p.fail("clipboard.write_image", "the clipboard is held by another program");
  auto copied = copy_image(app, png_url);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), "the clipboard is held by another program");
  EXPECT_EQ(p.calls_matching("clipboard."), Calls{"clipboard.write_image 5x3 with png"});
}

}  // namespace
}  // namespace vellumin
