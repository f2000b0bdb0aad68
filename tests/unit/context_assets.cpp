// The compiled asset table against the page build it was made from.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "context/embedded_assets.hpp"

#ifndef VELLUMIN_WEB_DIST
#error "VELLUMIN_WEB_DIST must name the page build folder the table was made from"
#endif

namespace vellumin {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, with no newline translation.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns the bytes into text so the document can be searched for substrings.
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// FIPS 180-4 SHA-256, kept here so the script hash is checked independently of the generator.
std::array<uint8_t, 32> sha256(const std::vector<uint8_t>& message) {
  // Together with `h` below, these are the fixed constants of the standard; any change breaks
  // every digest.
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Here n is always between 2 and 25, so the left shift by 32 - n stays below 32.
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

  // Pads the message: one 0x80 byte, then zeros until the length is 56 mod 64, then the bit length
  // as 8 big-endian bytes. "abc" (24 bits) becomes one 64-byte block whose last byte is 0x18.
  std::vector<uint8_t> data = message;
  const uint64_t bits = uint64_t{message.size()} * 8;
  data.push_back(0x80);
  while (data.size() % 64 != 56) data.push_back(0);
  for (int i = 7; i >= 0; --i) data.push_back(static_cast<uint8_t>(bits >> (i * 8)));

  // For each 64-byte block, 16 words are expanded to 64, then 64 rounds run, and the result is
  // added into `h`.
  for (std::size_t block = 0; block < data.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &data[block + i * 4];
      // Words are read big-endian, as the standard requires.
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The assignments run left to right. `e` takes d + t1 before `d` is overwritten, and every
      // other register takes the old value of its neighbour.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<uint8_t, 32> digest{};
  // Byte i comes from word i/4, most significant byte first. For example, i = 5 takes bits 23..16
  // of h[1].
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

// Each 3 input bytes give 4 characters, and '=' stands in for each missing byte of the last group.
// A 32-byte digest gives 10 full groups plus one 2-byte group: 44 characters ending in one '='.
std::string base64(std::span<const uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// Builds the quoted `'sha256-...'` source form: 8 + 44 + 1 = 53 characters for any input.
std::string hash_source(const std::vector<uint8_t>& bytes) {
  auto digest = sha256(bytes);
  return "'sha256-" + base64(digest) + "'";
}

const fs::path dist{VELLUMIN_WEB_DIST};

// The pointers point into the table's own entries and stay valid only while `table` lives. The
// predicate receives the path as a `std::string`.
std::vector<const EmbeddedAsset*> entries_where(const EmbeddedAssetTable& table, auto predicate) {
  std::vector<const EmbeddedAsset*> found;
  for (const auto& e : table.entries())
    if (predicate(std::string(e.path))) found.push_back(&e);
  return found;
}

// The set of table paths must equal the set of regular files under the build folder. Each file
// path gets a leading '/' and forward slashes through `generic_string`, so the comparison also
// holds on Windows. The table can neither drop a file nor add one.
TEST(CompiledAssets, ServesEveryFileOfThePageBuildExactly) {
  const auto table = EmbeddedAssetTable::compiled();
  std::set<std::string> files, keys;
  for (const auto& f : fs::recursive_directory_iterator(dist))
    if (f.is_regular_file()) files.insert("/" + fs::relative(f.path(), dist).generic_string());
  for (const auto& e : table.entries()) keys.insert(std::string(e.path));
  EXPECT_EQ(keys, files);

  for (const auto& e : table.entries()) {
    SCOPED_TRACE(std::string(e.path));
    auto served = table.get(e.path);
    ASSERT_TRUE(served.has_value());
    // `substr(1)` drops the leading '/'. An absolute right-hand side would make `operator/`
    // discard `dist`.
    const auto file = read_file(dist / std::string(e.path.substr(1)));
    EXPECT_EQ(served->bytes, file);
    // The recorded size must equal the length of the file on disk.
    EXPECT_EQ(e.size, file.size());
    EXPECT_EQ(served->content_type, e.content_type);
  }
}

// Expects exactly one .js and one .css under /assets/ and one .svg at the top level.
TEST(CompiledAssets, HoldsTheDocumentItsScriptStyleSheetAndIcon) {
  const auto table = EmbeddedAssetTable::compiled();
  auto in_assets = [](std::string ext) {
    return [ext](const std::string& p) { return p.starts_with("/assets/") && p.ends_with(ext); };
  };
  const auto scripts = entries_where(table, in_assets(".js"));
  const auto styles = entries_where(table, in_assets(".css"));
  const auto icons = entries_where(table, [](const std::string& p) {
    // The search starts after the leading slash, so any other slash means the file is in a
    // subfolder.
    return p.ends_with(".svg") && p.find('/', 1) == std::string::npos;
  });
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(styles.size(), 1u);
  ASSERT_EQ(icons.size(), 1u);

  auto document = table.get("/index.html");
  ASSERT_TRUE(document.has_value());
  const std::string html = text_of(document->bytes);
  // The document names exactly the files of the same build.
  EXPECT_NE(html.find("src=\"" + std::string(scripts[0]->path) + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"" + std::string(styles[0]->path) + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"" + std::string(icons[0]->path) + "\""), std::string::npos) << html;

  // The script is the bulk of the page and compresses well.
  EXPECT_LT(scripts[0]->brotli.size() * 2, scripts[0]->size);
}

TEST(CompiledAssets, ContentTypeFollowsTheFileKind) {
  const auto table = EmbeddedAssetTable::compiled();
  // A path that matches none of these extensions must be typed application/octet-stream.
  const std::pair<std::string, std::string> kinds[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"}};
  for (const auto& e : table.entries()) {
    std::string expected = "application/octet-stream";
    for (const auto& [ext, type] : kinds)
      if (e.path.ends_with(ext)) expected = type;
    EXPECT_EQ(e.content_type, expected) << e.path;
  }
}

TEST(CompiledAssets, ScriptHashIsTheSha256OfTheScript) {
  // The helper itself, on the standard's "abc" vector.
  ASSERT_EQ(hash_source({'a', 'b', 'c'}), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");

  const auto table = EmbeddedAssetTable::compiled();
  const auto scripts = entries_where(table, [](const std::string& p) { return p.ends_with(".js"); });
  ASSERT_EQ(scripts.size(), 1u);
  const auto script = read_file(dist / std::string(scripts[0]->path.substr(1)));
  EXPECT_EQ(table.script_hash(), hash_source(script));
  // 53 = 8 for `'sha256-` + 44 Base64 characters + 1 closing quote.
  EXPECT_EQ(table.script_hash().size(), 53u);
}

TEST(CompiledAssets, LookupComparesTheWholePathExactly) {
  const auto table = EmbeddedAssetTable::compiled();
  ASSERT_TRUE(table.get("/index.html").has_value());
  using namespace std::literals;
  // Lookups that must all miss: wrong case, no leading slash, trailing or doubled slash, a query,
  // a shortened name and a lone prefix. The `sv` literal keeps the embedded NUL in `"\0x"`, so the
  // lookup must compare the full length and not stop at the NUL.
  for (std::string_view miss : {"/index.htm"sv, "/assets/"sv, "/Index.html"sv, "/INDEX.HTML"sv, "index.html"sv,
                                ""sv, "/"sv, "/index.html/"sv, "/index.html?v=1"sv, "//index.html"sv,
                                "/index.html\0x"sv}) {
    EXPECT_FALSE(table.get(miss).has_value()) << miss;
  }
  const auto scripts = entries_where(table, [](const std::string& p) { return p.ends_with(".js"); });
  ASSERT_EQ(scripts.size(), 1u);
  const std::string script(scripts[0]->path);
  // A prefix one character short and a path one character long must both miss.
  EXPECT_FALSE(table.get(script.substr(0, script.size() - 1)).has_value());
  EXPECT_FALSE(table.get(script + "x").has_value());
}

TEST(CompiledAssets, EveryRequestGetsItsOwnCopy) {
  const auto table = EmbeddedAssetTable::compiled();
  auto first = table.get("/index.html");
  ASSERT_TRUE(first.has_value());
  // Changes to the first copy must not reach the table, so a second request still returns the
  // saved bytes.
  const auto original = first->bytes;
  first->bytes.assign(first->bytes.size(), 0);
  EXPECT_EQ(table.get("/index.html")->bytes, original);
}

// "vellum page\n" (12 bytes) as one brotli stream.
constexpr uint8_t kPage[] = {0x8b, 0x05, 0x80, 0x76, 0x65, 0x6c, 0x6c, 0x75,
                             0x6d, 0x20, 0x70, 0x61, 0x67, 0x65, 0x0a, 0x03};
const std::vector<uint8_t> kPageText = {'v', 'e', 'l', 'l', 'u', 'm', ' ', 'p', 'a', 'g', 'e', '\n'};

// The entries are out of order, so lookup must not depend on sorted input. "/b.html" sorts between
// two real keys and must still miss.
TEST(AssetTable, FindsEntriesOfAnUnsortedTable) {
  const EmbeddedAsset entries[] = {
      {"/z.css", "text/css", kPage, 12},
      {"/a.html", "text/html", kPage, 12},
      {"/m.js", "text/javascript", kPage, 12},
  };
  const EmbeddedAssetTable table(entries, "");
  for (const auto& e : entries) {
    auto served = table.get(e.path);
    ASSERT_TRUE(served.has_value()) << e.path;
    EXPECT_EQ(served->content_type, e.content_type);
  }
  EXPECT_FALSE(table.get("/b.html").has_value());
}

TEST(AssetTable, DecodesWithOrWithoutARecordedSize) {
  // A size of 0 marks a size that was not recorded; the entry must still decode to the same 12
  // bytes.
  const EmbeddedAsset entries[] = {{"/known", "text/plain", kPage, 12}, {"/unknown", "text/plain", kPage, 0}};
  const EmbeddedAssetTable table(entries, "");
  EXPECT_EQ(table.get("/known")->bytes, kPageText);
  EXPECT_EQ(table.get("/unknown")->bytes, kPageText);
}

TEST(AssetTable, ServesNothingForABrokenStream) {
  uint8_t corrupt[sizeof kPage];
  std::memcpy(corrupt, kPage, sizeof kPage);
  // Flipping every bit of the first byte breaks the stream from its start.
  corrupt[0] ^= 0xff;
  // A span over the stream lets `first(8)` take only its first 8 bytes.
  const std::span<const uint8_t> page(kPage);
  std::vector<uint8_t> trailing(page.begin(), page.end());
  trailing.push_back(0);

  // Each entry fails in one way: the stream cannot be decoded, the stream is cut short, the
  // recorded size is off by one in either direction, or an extra byte follows the end of the
  // stream. Both failing streams are tried with and without a recorded size. Each lookup must
  // return nothing.
  const EmbeddedAsset entries[] = {
      {"/corrupt", "text/plain", corrupt, 12},
      {"/corrupt-unsized", "text/plain", corrupt, 0},
      {"/cut-short", "text/plain", page.first(8), 12},
      {"/cut-short-unsized", "text/plain", page.first(8), 0},
      {"/larger-than-recorded", "text/plain", kPage, 11},
      {"/smaller-than-recorded", "text/plain", kPage, 13},
      {"/trailing-bytes", "text/plain", trailing, 0},
  };
  const EmbeddedAssetTable table(entries, "");
  for (const auto& e : entries) EXPECT_FALSE(table.get(e.path).has_value()) << e.path;
}

}  // namespace
}  // namespace vellumin
