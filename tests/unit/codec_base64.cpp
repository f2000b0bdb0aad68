/*
 * Tests Base64Codec's encode, encode_append, decode, check and decode_pieces against the RFC 4648
 * examples, a bit-by-bit reference encoder, and a table of refused inputs with their exact error
 * texts. Round trips over random inputs of each length from 0 to 100, and over all 256 byte
 * values, show that decode undoes encode. Strict decoding must refuse whitespace, URL-safe
 * symbols, misplaced padding and set spare bits, and check must give the same message as decode.
 * decode_pieces must hand bytes to a sink in bounded pieces that join to the whole decode, and
 * must stop at the sink's first error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.hpp"

namespace vellumin {
namespace {

// Copies each char of the view into one byte, so text literals can be compared with decoded
// vectors.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Bit by bit, the way RFC 4648 describes it: a reference for the fast encoder.
std::string reference_encode(const std::vector<uint8_t>& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : in) {
    // Only the low count bits are still pending, at most 5 + 8 = 13, so older bits shifted out of
    // the 32-bit word are never needed again.
    bits = bits << 8 | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      // Takes the top 6 pending bits; the & 63 masks off bits already emitted.
      out += alphabet[(bits >> count) & 63];
    }
  }
  // A leftover of 2 or 4 bits is padded with zeros to 6: for "f" (0x66), the first 6 bits 011001
  // give 'Z', and the remaining 10 becomes 100000, which gives 'g', so "Zg" is then padded to
  // "Zg==".
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// The views point into string literals, so the table below can be constexpr.
struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsEncodeAndDecode) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(Base64Codec::encode(bytes_of(v.plain)), v.encoded);
    auto decoded = Base64Codec::decode(v.encoded);
    // ASSERT returns from the whole test, so *decoded is never read when decoding failed.
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(v.plain));
  }
}

TEST(Base64, EveryLengthMatchesTheReferenceAndRoundTrips) {
  // Lengths up to 100 cover the 12-byte main loop, the 3-byte loop and both tails.
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 100; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> in(n);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    std::string encoded = Base64Codec::encode(in);
    EXPECT_EQ(encoded, reference_encode(in));
    auto decoded = Base64Codec::decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, in);
  }
}

TEST(Base64, LengthAndPaddingFollowTheInputLengthModuloThree) {
  struct Case {
    size_t n;
    size_t length;
    std::string_view tail;
  };
  // Each case traced: 3001 bytes are 1000 full groups of 3 plus 1 byte, giving 1000 * 4 + 4 = 4004
  // characters, two of them '='.
  const Case cases[] = {
      {3000, 4000, ""}, {3001, 4004, "=="}, {3002, 4004, "="}, {1, 4, "=="}, {2, 4, "="}, {3, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // Bytes of 0xFF encode to '/', never '=', so every trailing '=' counted below is padding.
    std::string encoded = Base64Codec::encode(std::vector<uint8_t>(c.n, 0xFF));
    EXPECT_EQ(encoded.size(), c.length);
    // For "Zg==" the last non-'=' is at index 1, so the padding is 4 - 1 - 1 = 2.
    size_t padding = encoded.size() - encoded.find_last_not_of('=') - 1;
    EXPECT_EQ(padding, c.tail.size());
  }
}

TEST(Base64, EncodeAppendKeepsWhatIsThere) {
  std::string out = "data:image/png;base64,";
  // The prefix must survive; the second call checks that empty input appends nothing.
  Base64Codec::encode_append(bytes_of("fooba"), out);
  EXPECT_EQ(out, "data:image/png;base64,Zm9vYmE=");
  Base64Codec::encode_append({}, out);
  EXPECT_EQ(out, "data:image/png;base64,Zm9vYmE=");
}

TEST(Base64, DecodesTheWholeAlphabetAndAllByteValues) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  auto decoded = Base64Codec::decode(Base64Codec::encode(all));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, all);

  // 64 symbols form 16 quads with no padding and decode to 48 bytes; re-encoding must give the
  // same text back.
  auto alphabet = Base64Codec::decode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  ASSERT_TRUE(alphabet.has_value()) << alphabet.error();
  EXPECT_EQ(Base64Codec::encode(*alphabet),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

struct Refusal {
  const char* what;
  std::string_view text;
  std::string_view error;
};

// Printable symbols appear quoted with their code, while space, control and non-ASCII bytes appear
// as the decimal code alone; offsets count bytes from 0. The spare-bit cases: in "Zh==" only the
// top 2 bits of 'h' (100001) are used and its low 0001 is not zero, and in "Zm9=" only the top 4
// bits of '9' (111101) are used and its low 01 is not zero.
const Refusal kRefusals[] = {
    {"length not a multiple of 4", "Zm9vY",
     "Invalid base64 length 5: it must be a multiple of 4, padding included."},
    {"missing padding (two)", "Zg", "Invalid base64 length 2: it must be a multiple of 4, padding included."},
    {"missing padding (one)", "Zm9vYmE",
     "Invalid base64 length 7: it must be a multiple of 4, padding included."},
    {"space", "Zm9v Zm8", "Invalid base64 symbol 32 at offset 4."},
    {"tab", "Zm9\tZm9v", "Invalid base64 symbol 9 at offset 3."},
    {"line break", "Zm9v\nZm=", "Invalid base64 symbol 10 at offset 4."},
    {"line break CR LF", "Zm9vYmFy\r\nZm", "Invalid base64 symbol 13 at offset 8."},
    {"trailing line break", "Zm9\n", "Invalid base64 symbol 10 at offset 3."},
    {"url-safe minus", "Zm9-", "Invalid base64 symbol '-' (45) at offset 3."},
    {"url-safe underscore", "_m9v", "Invalid base64 symbol '_' (95) at offset 0."},
    {"symbol in the last quad", "Zm9vZ*==", "Invalid base64 symbol '*' (42) at offset 5."},
    {"non-ASCII byte", "Zm9v\xC3\xA9==", "Invalid base64 symbol 195 at offset 4."},
    {"NUL byte", std::string_view("Zm\0v", 4), "Invalid base64 symbol 0 at offset 2."},
    {"padding in the middle", "Zg==Zm9v", "Invalid base64 padding at offset 2: \"=\" may only end the text."},
    {"padding inside the last quad", "Zm=v", "Invalid base64 padding at offset 2: \"=\" may only end the text."},
    {"three padding characters", "Z===", "Invalid base64 padding at offset 1: \"=\" may only end the text."},
    {"only padding", "====", "Invalid base64 padding at offset 0: \"=\" may only end the text."},
    {"spare bits set, two padding", "Zh==",
     "Invalid base64 symbol 'h' (104) at offset 1: its unused low bits must be zero."},
    {"spare bits set, one padding", "Zm9=",
     "Invalid base64 symbol '9' (57) at offset 2: its unused low bits must be zero."},
};

// The pieces of a checked text, joined.
Result<std::vector<uint8_t>> decode_in_pieces(std::string_view text, size_t piece) {
  std::vector<uint8_t> out;
  // The sink returns an empty Status for success; pieces may not exceed the piece size, or 3 bytes
  // when the piece size is smaller.
  auto decoded = Base64Codec::decode_pieces(text, piece, [&](std::span<const uint8_t> bytes) -> Status {
    EXPECT_LE(bytes.size(), std::max<size_t>(piece, 3));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  });
  // On failure the error is passed on and the bytes collected so far are dropped.
  if (!decoded) return fail(decoded.error());
  return out;
}

TEST(Base64, StrictDecodingRefuses) {
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.what);
    auto decoded = Base64Codec::decode(r.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), r.error);
    // The check without decoding says the same.
    auto checked = Base64Codec::check(r.text);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), r.error);
  }
  // Far from the start, past the check's first block.
  std::string late = std::string(8000, 'A') + "A*AA" + "AAAA";
  EXPECT_EQ(Base64Codec::check(late).error(), "Invalid base64 symbol '*' (42) at offset 8001.");
}

TEST(Base64, DecodingInPiecesGivesTheSameBytes) {
  std::mt19937 random(7);
  // At 100001 bytes the text has about 133 thousand characters; a piece size of 3 << 20 exceeds
  // every output here, so it is delivered whole.
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 299, 300, 301, 3000, 100001}) {
    std::vector<uint8_t> in(n);
    for (auto& b : in) b = uint8_t(random());
    std::string text = Base64Codec::encode(in);
    ASSERT_TRUE(Base64Codec::check(text).has_value()) << n;
    for (size_t piece : {3, 6, 300, 3 << 20}) {
      auto decoded = decode_in_pieces(text, piece);
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, in) << n << " in pieces of " << piece;
    }
  }
  // The sink's error ends the decoding.
  int calls = 0;
  // 400 'A' decode to 300 zero bytes, so pieces of 30 would need ten sink calls; failing on the
  // second must end the decode with no third call.
  auto stopped = Base64Codec::decode_pieces(std::string(400, 'A'), 30, [&](std::span<const uint8_t>) -> Status {
    return ++calls == 2 ? fail("disk full") : Status{};
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "disk full");
  EXPECT_EQ(calls, 2);
}

TEST(Base64, EmptyTextGivesNoBytes) {
  auto decoded = Base64Codec::decode("");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
}

}  // namespace
}  // namespace vellumin
