/*
 * Tests decode_data_url, which base64-decodes whatever follows the first comma of its input and
 * ignores what comes before, so neither the media type nor the ";base64" word is checked. Input
 * with no comma fails with "malformed data url", and invalid base64 after the comma must give the
 * same error that Base64Codec::decode gives for that part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/data_url.hpp"

namespace vellumin {
namespace {

// Copies each char of the view into one byte for comparison with the decoded vector.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Accepted {
  const char* what;
  std::string_view url;
  std::string_view bytes;
};

// Everything before the first comma may be missing or different, and nothing after it gives an
// empty result.
const Accepted kAccepted[] = {
    {"png data url", "data:image/png;base64,Zm9vYmFy", "foobar"},
    {"another media type", "data:image/jpeg;base64,Zm9vYmFy", "foobar"},
    {"no media type", "data:;base64,Zm9vYmFy", "foobar"},
    {"no base64 word", "data:image/png,Zm9vYmFy", "foobar"},
    {"only a comma before", ",Zm9vYmFy", "foobar"},
    {"padding kept", "data:image/png;base64,Zm9vYg==", "foob"},
    {"nothing after the comma", "data:image/png;base64,", ""},
    {"a lone comma", ",", ""},
};

TEST(DataUrl, DecodesThePartAfterTheFirstComma) {
  for (const auto& a : kAccepted) {
    SCOPED_TRACE(a.what);
    auto bytes = decode_data_url(a.url);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, bytes_of(a.bytes));
  }
}

TEST(DataUrl, WithoutACommaIsMalformed) {
  for (std::string_view url : {"", "data:image/png;base64", "Zm9vYmFy"}) {
    SCOPED_TRACE(url);
    auto bytes = decode_data_url(url);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "malformed data url");
  }
}

TEST(DataUrl, InvalidBase64GivesTheDecodersText) {
  struct Case {
    const char* what;
    std::string_view url;
    std::string_view part;  // what the decoder must see
  };
  // Each part is the text after the first comma only: later commas and a second "data:" prefix
  // stay in it, and the decoder refuses them.
  const Case cases[] = {
      {"a further comma", "data:image/png;base64,Zm9v,Zm9v", "Zm9v,Zm9v"},
      {"a second prefix", "data:a,data:b,Zm9v", "data:b,Zm9v"},
      {"missing padding", "data:image/png;base64,Zm9vYg", "Zm9vYg"},
      {"line break", "data:image/png;base64,Zm9v\nYmFy", "Zm9v\nYmFy"},
      {"a space", "data:,Zm9vYmFy Zm9v", "Zm9vYmFy Zm9v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = decode_data_url(c.url);
    ASSERT_FALSE(bytes.has_value());
    auto direct = Base64Codec::decode(c.part);
    ASSERT_FALSE(direct.has_value());
    // Comparing with a direct decode of the same part keeps these tests tied to the decoder's own
    // message.
    EXPECT_EQ(bytes.error(), direct.error());
  }
}

}  // namespace
}  // namespace vellumin
