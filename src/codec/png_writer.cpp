#include "codec/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace vellumin::png {
namespace {

constexpr size_t kBpp = 4;
// Inner loops run over fixed-size blocks so that g++ -O2 (whose cheap
// vectorisation cost model refuses loops that need a scalar epilogue)
// still turns them into SIMD code; the short tail of a row stays scalar.
constexpr size_t kBlock = 32;
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;  // PNG's limit for width and height
constexpr size_t kMaxChunk = 0x7FFFFFFF;

using Row = const uint8_t* __restrict;
using OutRow = uint8_t* __restrict;

void filter_none(Row cur, OutRow out, size_t n) { std::memcpy(out, cur, n); }

// Each filter: the first pixel (no left neighbour) by itself, then whole
// blocks through base pointers (the form g++ vectorises with 16-byte
// vectors), then the scalar tail.

void filter_sub(Row cur, OutRow out, size_t n) {
  for (size_t i = 0; i < kBpp; ++i) out[i] = cur[i];
  size_t i = kBpp;
  for (; i + kBlock <= n; i += kBlock) {
    Row c = cur + i;
    Row a = c - kBpp;
    OutRow o = out + i;
    for (size_t j = 0; j < kBlock; ++j) o[j] = static_cast<uint8_t>(c[j] - a[j]);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - kBpp]);
}

void filter_up(Row cur, Row prev, OutRow out, size_t n) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    Row c = cur + i;
    Row b = prev + i;
    OutRow o = out + i;
    for (size_t j = 0; j < kBlock; ++j) o[j] = static_cast<uint8_t>(c[j] - b[j]);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
}

// floor((a + b) / 2) as the rounding-up average minus the odd bit: g++ maps
// the rounding-up form to pavgb, and has no SSE2 form of the floor one.
inline uint8_t average(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(((unsigned{a} + b + 1) >> 1) - ((a ^ b) & 1));
}

void filter_average(Row cur, Row prev, OutRow out, size_t n) {
  for (size_t i = 0; i < kBpp; ++i) out[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
  size_t i = kBpp;
  for (; i + kBlock <= n; i += kBlock) {
    Row c = cur + i;
    Row a = c - kBpp;
    Row b = prev + i;
    OutRow o = out + i;
    for (size_t j = 0; j < kBlock; ++j) o[j] = static_cast<uint8_t>(c[j] - average(a[j], b[j]));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - average(cur[i - kBpp], prev[i]));
}

// Branch-free so that the block loop vectorises: selects, not jumps.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  int16_t pa = static_cast<int16_t>(b - c);
  int16_t pb = static_cast<int16_t>(a - c);
  int16_t pc = static_cast<int16_t>(pa + pb);
  pa = pa < 0 ? static_cast<int16_t>(-pa) : pa;
  pb = pb < 0 ? static_cast<int16_t>(-pb) : pb;
  pc = pc < 0 ? static_cast<int16_t>(-pc) : pc;
  uint8_t b_or_c = pb <= pc ? b : c;
  return (pa <= pb) & (pa <= pc) ? a : b_or_c;
}

void filter_paeth(Row cur, Row prev, OutRow out, size_t n) {
  // Left of the first pixel a = c = 0, so the predictor is the byte above.
  for (size_t i = 0; i < kBpp; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
  size_t i = kBpp;
  for (; i + kBlock <= n; i += kBlock) {
    Row x = cur + i;
    Row a = x - kBpp;
    Row b = prev + i;
    Row c = b - kBpp;
    OutRow o = out + i;
    for (size_t j = 0; j < kBlock; ++j) o[j] = static_cast<uint8_t>(x[j] - paeth(a[j], b[j], c[j]));
  }
  for (; i < n; ++i)
    out[i] = static_cast<uint8_t>(cur[i] - paeth(cur[i - kBpp], prev[i], prev[i - kBpp]));
}

inline uint8_t magnitude(uint8_t v) { return std::min(v, static_cast<uint8_t>(0u - v)); }

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per level and thread: allocating one costs more than
// compressing a small image.
libdeflate_compressor* compressor_for(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13> cache;
  auto& slot = cache[static_cast<size_t>(level)];
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  return slot.get();
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Appends one chunk: length, type, data, CRC of type and data.
void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
  size_t at = out.size();
  out.resize(at + 12 + size);
  uint8_t* p = out.data() + at;
  put_be32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  put_be32(p + 8 + size, libdeflate_crc32(0, p + 4, 4 + size));
}

Result<std::vector<uint8_t>> write_checked(uint32_t width, uint32_t height, const uint8_t* rgba,
                                           const WriteOptions& options) {
  const size_t row_bytes = size_t{width} * kBpp;
  const size_t stride = row_bytes + 1;  // filter-type byte, then the filtered row
  size_t filtered_size;
  if (__builtin_mul_overflow(stride, size_t{height}, &filtered_size))
    return fail("PNG encoding failed: the image is too large.");

  auto filtered = std::make_unique_for_overwrite<uint8_t[]>(filtered_size);
  auto zeros = std::make_unique<uint8_t[]>(row_bytes);
  // Four candidate rows (sub, up, average, paeth); "none" is the row itself.
  const bool adaptive = options.filter == RowFilter::adaptive;
  auto scratch = std::make_unique_for_overwrite<uint8_t[]>(adaptive ? 4 * row_bytes : 0);

  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* cur = rgba + y * row_bytes;
    const uint8_t* prev = y == 0 ? zeros.get() : cur - row_bytes;
    uint8_t* dst = filtered.get() + y * stride;
    if (!adaptive) {
      dst[0] = static_cast<uint8_t>(options.filter);
      filter_row(options.filter, cur, prev, dst + 1, row_bytes);
      continue;
    }
    const uint8_t* candidates[5] = {cur, scratch.get(), scratch.get() + row_bytes,
                                    scratch.get() + 2 * row_bytes, scratch.get() + 3 * row_bytes};
    filter_sub(cur, scratch.get(), row_bytes);
    filter_up(cur, prev, scratch.get() + row_bytes, row_bytes);
    filter_average(cur, prev, scratch.get() + 2 * row_bytes, row_bytes);
    filter_paeth(cur, prev, scratch.get() + 3 * row_bytes, row_bytes);
    size_t best = 0;
    uint64_t best_cost = row_cost(cur, row_bytes);
    for (size_t f = 1; f < 5; ++f) {
      uint64_t cost = row_cost(candidates[f], row_bytes);
      if (cost < best_cost) best = f, best_cost = cost;
    }
    dst[0] = static_cast<uint8_t>(best);
    std::memcpy(dst + 1, candidates[best], row_bytes);
  }

  libdeflate_compressor* compressor = compressor_for(options.level);
  if (!compressor) return fail("PNG encoding failed: out of memory.");
  const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_size);
  auto zlib = std::make_unique_for_overwrite<uint8_t[]>(bound);
  const size_t zlib_size =
      libdeflate_zlib_compress(compressor, filtered.get(), filtered_size, zlib.get(), bound);
  if (zlib_size == 0) return fail("PNG encoding failed: the compressor gave no output.");
  filtered.reset();

  const size_t idat_chunks = std::max<size_t>(1, (zlib_size + kMaxChunk - 1) / kMaxChunk);
  std::vector<uint8_t> out;
  out.reserve(8 + 25 + 12 * idat_chunks + zlib_size + 12);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type: RGBA
  ihdr[10] = 0;  // compression: deflate
  ihdr[11] = 0;  // filter method: adaptive, five filter types
  ihdr[12] = 0;  // no interlacing
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  for (size_t at = 0; at < zlib_size; at += kMaxChunk)
    put_chunk(out, "IDAT", zlib.get() + at, std::min(kMaxChunk, zlib_size - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

void filter_row(RowFilter filter, const uint8_t* cur, const uint8_t* prev, uint8_t* out, size_t n) {
  switch (filter) {
    case RowFilter::sub: return filter_sub(cur, out, n);
    case RowFilter::up: return filter_up(cur, prev, out, n);
    case RowFilter::average: return filter_average(cur, prev, out, n);
    case RowFilter::paeth: return filter_paeth(cur, prev, out, n);
    case RowFilter::none:
    case RowFilter::adaptive: return filter_none(cur, out, n);
  }
}

uint64_t row_cost(const uint8_t* row, size_t n) {
  uint64_t total = 0;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const uint8_t* r = row + i;
    uint32_t block = 0;
    for (size_t j = 0; j < kBlock; ++j) block += magnitude(r[j]);
    total += block;
  }
  for (; i < n; ++i) total += magnitude(row[i]);
  return total;
}

Result<std::vector<uint8_t>> write_rgba8(uint32_t width, uint32_t height,
                                         std::span<const uint8_t> rgba,
                                         const WriteOptions& options) {
  if (width == 0 || height == 0)
    return fail("PNG encoding failed: the image is empty (" + std::to_string(width) + " x " +
                std::to_string(height) + " pixels).");
  if (width > kMaxDimension || height > kMaxDimension)
    return fail("PNG encoding failed: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is larger than PNG allows.");
  size_t expected;
  if (__builtin_mul_overflow(size_t{width}, size_t{height}, &expected) ||
      __builtin_mul_overflow(expected, kBpp, &expected))
    return fail("PNG encoding failed: the image is too large.");
  if (rgba.size() != expected)
    return fail("PNG encoding failed: " + std::to_string(rgba.size()) + " bytes of pixels for a " +
                std::to_string(width) + " x " + std::to_string(height) +
                " RGBA image, which needs " + std::to_string(expected) + ".");
  if (options.level < 0 || options.level > 12 || options.filter > RowFilter::adaptive)
    return fail("PNG encoding failed: invalid encoder options.");
  try {
    return write_checked(width, height, rgba.data(), options);
  } catch (const std::bad_alloc&) {
    return fail("PNG encoding failed: out of memory.");
  }
}

}  // namespace vellumin::png
