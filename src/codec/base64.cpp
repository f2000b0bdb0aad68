#include "codec/base64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vellumin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Two output characters per 12 input bits: one lookup and one 2-byte store
// instead of two of each.
constexpr auto kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return pairs;
}();

constexpr auto kValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = i;
  return values;
}();

inline void put_pair(char* out, uint32_t twelve_bits) { std::memcpy(out, kPairs[twelve_bits].data(), 2); }

// Six input bytes as the top 48 bits of a big-endian word; reads 8 bytes.
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

inline void encode_six(const uint8_t* in, char* out) {
  uint64_t v = load_be64(in);
  put_pair(out, static_cast<uint32_t>(v >> 52) & 0xFFF);
  put_pair(out + 2, static_cast<uint32_t>(v >> 40) & 0xFFF);
  put_pair(out + 4, static_cast<uint32_t>(v >> 28) & 0xFFF);
  put_pair(out + 6, static_cast<uint32_t>(v >> 16) & 0xFFF);
}

void encode_into(const uint8_t* in, size_t n, char* out) {
  size_t i = 0;
  // Twelve bytes to sixteen characters; the 8-byte loads need two spare bytes.
  for (; i + 14 <= n; i += 12, out += 16) {
    encode_six(in + i, out);
    encode_six(in + i + 6, out + 8);
  }
  for (; i + 3 <= n; i += 3, out += 4) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    put_pair(out, v >> 12);
    put_pair(out + 2, v & 0xFFF);
  }
  if (size_t rest = n - i; rest == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    put_pair(out, v >> 12);
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    put_pair(out, v >> 12);
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

constexpr size_t encoded_size(size_t n) { return (n + 2) / 3 * 4; }

std::string describe_symbol(unsigned char c) {
  std::string code = std::to_string(c);
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "' (" + code + ")";
  return code;
}

std::unexpected<std::string> bad_symbol(std::string_view text, size_t offset) {
  unsigned char c = static_cast<unsigned char>(text[offset]);
  if (c == '=')
    return fail("Invalid base64 padding at offset " + std::to_string(offset) +
                ": \"=\" may only end the text.");
  return fail("Invalid base64 symbol " + describe_symbol(c) + " at offset " +
              std::to_string(offset) + ".");
}

// The first character of `text[from, from + count)` that is not in the alphabet.
std::unexpected<std::string> first_bad_symbol(std::string_view text, size_t from, size_t count) {
  for (size_t k = from; k < from + count; ++k)
    if (kValues[static_cast<unsigned char>(text[k])] == kInvalid) return bad_symbol(text, k);
  return fail("Invalid base64 text.");  // not reached: callers saw a bad symbol
}

}  // namespace

std::string Base64Codec::encode(std::span<const uint8_t> bytes) {
  std::string out;
  const size_t length = encoded_size(bytes.size());
  // The callback returns `length`, not its size argument: g++ 12's library
  // may pass the grown capacity there.
  out.resize_and_overwrite(length, [&](char* buffer, size_t) {
    encode_into(bytes.data(), bytes.size(), buffer);
    return length;
  });
  return out;
}

void Base64Codec::encode_append(std::span<const uint8_t> bytes, std::string& out) {
  const size_t start = out.size();
  const size_t length = start + encoded_size(bytes.size());
  out.resize_and_overwrite(length, [&](char* buffer, size_t) {
    encode_into(bytes.data(), bytes.size(), buffer + start);
    return length;
  });
}

namespace {

size_t padding_of(std::string_view text) {
  const char* last = text.data() + text.size() - 4;
  return last[3] != '=' ? 0 : last[2] != '=' ? 1 : 2;
}

std::unexpected<std::string> bad_length(size_t n) {
  return fail("Invalid base64 length " + std::to_string(n) + ": it must be a multiple of 4, padding included.");
}

// Decodes `quads` full quads from `in` (at offset `offset` of `text`) into
// `o`; on a bad symbol, the error for the first one.
Status decode_quads(std::string_view text, size_t offset, size_t quads, uint8_t* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  for (size_t q = 0; q < quads; ++q, in += 4, o += 3) {
    uint32_t a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
    if ((a | b | c | d) & 0x80) return first_bad_symbol(text, offset + q * 4, 4);
    uint32_t v = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  return {};
}

// The last quad of a non-empty text: data symbols, then the padding; writes
// its 1 to 3 bytes to `o`.
Status decode_last_quad(std::string_view text, size_t padding, uint8_t* o) {
  const size_t base = text.size() - 4;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data()) + base;
  const size_t data_symbols = 4 - padding;
  uint32_t v = 0;
  for (size_t k = 0; k < data_symbols; ++k) {
    uint8_t s = kValues[in[k]];
    if (s == kInvalid) return bad_symbol(text, base + k);
    v = v << 6 | s;
  }
  v <<= 6 * padding;
  // Spare bits must be zero so that every byte string has exactly one encoding.
  const uint32_t spare_mask = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
  if (v & spare_mask) {
    size_t offset = base + data_symbols - 1;
    return fail("Invalid base64 symbol " + describe_symbol(in[data_symbols - 1]) + " at offset " +
                std::to_string(offset) + ": its unused low bits must be zero.");
  }
  for (size_t k = 0; k < 3 - padding; ++k) o[k] = static_cast<uint8_t>(v >> (16 - 8 * k));
  return {};
}

}  // namespace

Result<std::vector<uint8_t>> Base64Codec::decode(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) return bad_length(n);
  if (n == 0) return std::vector<uint8_t>{};
  const size_t padding = padding_of(text);
  std::vector<uint8_t> out(n / 4 * 3 - padding);
  if (auto ok = decode_quads(text, 0, n / 4 - 1, out.data()); !ok) return fail(std::move(ok.error()));
  if (auto ok = decode_last_quad(text, padding, out.data() + (n / 4 - 1) * 3); !ok) return fail(std::move(ok.error()));
  return out;
}

Status Base64Codec::check(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) return bad_length(n);
  if (n == 0) return {};
  // A symbol outside the alphabet has the top bit of its value set.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t body = n - 4;
  constexpr size_t kBlock = 4096;
  for (size_t at = 0; at < body; at += kBlock) {
    const size_t end = std::min(body, at + kBlock);
    uint8_t seen = 0;
    for (size_t k = at; k < end; ++k) seen |= kValues[in[k]];
    if (seen & 0x80) return first_bad_symbol(text, at, end - at);
  }
  uint8_t last[3];
  return decode_last_quad(text, padding_of(text), last);
}

Status Base64Codec::decode_pieces(std::string_view text, size_t piece, const Sink& sink) {
  const size_t n = text.size();
  if (n % 4 != 0) return bad_length(n);
  if (n == 0) return {};
  const size_t quads_per_piece = std::max<size_t>(1, piece / 3);
  std::vector<uint8_t> buffer(quads_per_piece * 3);
  const size_t body_quads = n / 4 - 1;
  for (size_t q = 0; q < body_quads; q += quads_per_piece) {
    const size_t count = std::min(quads_per_piece, body_quads - q);
    if (auto ok = decode_quads(text, q * 4, count, buffer.data()); !ok) return ok;
    if (auto ok = sink(std::span<const uint8_t>(buffer.data(), count * 3)); !ok) return ok;
  }
  const size_t padding = padding_of(text);
  uint8_t last[3];
  if (auto ok = decode_last_quad(text, padding, last); !ok) return ok;
  return sink(std::span<const uint8_t>(last, 3 - padding));
}

}  // namespace vellumin
