#include "codec/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vellumin::png {
namespace {

constexpr size_t kBpp = 4;
// Inner loops run over fixed-size blocks so that g++ -O2, whose cheap
// vectorisation cost model refuses loops that would need a scalar epilogue,
// still turns them into SIMD code; the short tail of a row stays scalar.
constexpr size_t kBlock = 32;
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;  // PNG's limit for width and height
constexpr size_t kMaxChunk = 0x7FFFFFFF;

using Row = const uint8_t* __restrict;
using OutRow = uint8_t* __restrict;

// |r| for r taken as signed is |(r ^ 0x80) - 128|; written as a difference of
// two byte arrays, g++ turns the block sum into psadbw.
alignas(16) constexpr uint8_t kHalf[kBlock] = {
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};

inline uint32_t magnitude(uint8_t r) { return r < 128 ? r : 256u - r; }

// floor((a + b) / 2) as the rounding-up average minus the odd bit: g++ maps
// the rounding-up form to pavgb and has no SSE2 form of the floor one.
inline uint8_t average(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(((unsigned{a} + b + 1) >> 1) - ((a ^ b) & 1));
}

// The Paeth predictor, branch-free so that the block loop vectorises:
// selects, not jumps, on 16-bit lanes (the distances need 9 bits).
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  int16_t pa = static_cast<int16_t>(b - c);
  int16_t pb = static_cast<int16_t>(a - c);
  int16_t pc = static_cast<int16_t>(pa + pb);
  // std::abs here gives g++ the cheapest vector code of the forms tried.
  pa = static_cast<int16_t>(std::abs(pa));
  pb = static_cast<int16_t>(std::abs(pb));
  pc = static_cast<int16_t>(std::abs(pc));
  uint8_t b_or_c = pb <= pc ? b : c;
  return (pa <= pb) & (pa <= pc) ? a : b_or_c;
}

// Predictors by filter type, from the bytes left (a), above (b) and
// above-left (c); `first` is the prediction for a row's first pixel, which
// has nothing to its left (a = c = 0).
struct SubPredictor {
  static uint8_t at(uint8_t a, uint8_t, uint8_t) { return a; }
  static uint8_t first(uint8_t) { return 0; }
};
struct UpPredictor {
  static uint8_t at(uint8_t, uint8_t b, uint8_t) { return b; }
  static uint8_t first(uint8_t b) { return b; }
};
struct AveragePredictor {
  static uint8_t at(uint8_t a, uint8_t b, uint8_t) { return average(a, b); }
  static uint8_t first(uint8_t b) { return b >> 1; }
};
struct PaethPredictor {
  static uint8_t at(uint8_t a, uint8_t b, uint8_t c) { return paeth(a, b, c); }
  static uint8_t first(uint8_t b) { return b; }
};

// Writes the filtered row and answers its cost in the same pass: the first
// pixel, whole blocks through base pointers (the form g++ vectorises with
// 16-byte vectors), then the scalar tail.
template <class P>
uint64_t filter_with(Row cur, Row prev, OutRow out, size_t n) {
  uint64_t total = 0;
  for (size_t i = 0; i < kBpp; ++i) {
    out[i] = static_cast<uint8_t>(cur[i] - P::first(prev[i]));
    total += magnitude(out[i]);
  }
  size_t i = kBpp;
  for (; i + kBlock <= n; i += kBlock) {
    Row x = cur + i;
    Row a = x - kBpp;
    Row b = prev + i;
    Row c = b - kBpp;
    OutRow o = out + i;
    uint32_t block = 0;
    for (size_t j = 0; j < kBlock; ++j) {
      uint8_t r = static_cast<uint8_t>(x[j] - P::at(a[j], b[j], c[j]));
      o[j] = r;
      block += static_cast<uint32_t>(std::abs(static_cast<uint8_t>(r ^ 0x80) - kHalf[j]));
    }
    total += block;
  }
  for (; i < n; ++i) {
    out[i] = static_cast<uint8_t>(cur[i] - P::at(cur[i - kBpp], prev[i], prev[i - kBpp]));
    total += magnitude(out[i]);
  }
  return total;
}

uint64_t filter_any(RowFilter filter, Row cur, Row prev, OutRow out, size_t n) {
  switch (filter) {
    case RowFilter::sub: return filter_with<SubPredictor>(cur, prev, out, n);
    case RowFilter::up: return filter_with<UpPredictor>(cur, prev, out, n);
    case RowFilter::average: return filter_with<AveragePredictor>(cur, prev, out, n);
    case RowFilter::paeth: return filter_with<PaethPredictor>(cur, prev, out, n);
    case RowFilter::none:
    case RowFilter::adaptive: break;
  }
  std::memcpy(out, cur, n);
  return row_cost(cur, n);
}

// Buffers that an encoding grows to its needs and does not clear.
class Scratch {
 public:
  uint8_t* get(size_t n) {
    if (n > size_) {
      data_.reset();
      size_ = 0;
      data_ = std::make_unique_for_overwrite<uint8_t[]>(n);
      size_ = n;
    }
    return data_.get();
  }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

struct Buffers {
  Scratch filtered, zlib, rows;
  size_t size() const { return filtered.size() + zlib.size() + rows.size(); }
};

// Working buffers, lent to one encoding at a time and kept between them:
// without huge pages, faulting in fresh pages can take longer than encoding.
// An encoding takes the smallest kept set that is large enough, else the
// largest, so encodings of different sizes (a selection copied, a whole
// screen) keep sets of their own sizes and at most one set grows to a whole
// screen's. Kept per thread, every thread grew one to that size.
class BufferPool {
 public:
  std::unique_ptr<Buffers> take(size_t need) {
    std::lock_guard guard(lock_);
    if (kept_.empty()) return std::make_unique<Buffers>();
    auto fits = [need](const auto& set) { return set->size() >= need; };
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (best == kept_.end()) best = it;
      else if (fits(*it) && (!fits(*best) || (*it)->size() < (*best)->size())) best = it;
      else if (!fits(*it) && !fits(*best) && (*it)->size() > (*best)->size()) best = it;
    }
    auto set = std::move(*best);
    kept_.erase(best);
    return set;
  }

  void give(std::unique_ptr<Buffers> set) {
    std::lock_guard guard(lock_);
    // Past a 4K frame's needs, or more sets than encodings run at once: given back.
    if (set->size() <= kKeepAtMost && kept_.size() < kSetsKept) kept_.push_back(std::move(set));
  }

 private:
  static constexpr size_t kKeepAtMost = size_t{80} << 20;
  static constexpr size_t kSetsKept = 4;
  std::mutex lock_;
  std::vector<std::unique_ptr<Buffers>> kept_;
};

BufferPool& buffer_pool() {
  static BufferPool pool;
  return pool;
}

// A set of buffers lent from the pool for one encoding.
class Lease {
 public:
  explicit Lease(size_t need) : set_(buffer_pool().take(need)) {}
  ~Lease() { buffer_pool().give(std::move(set_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Buffers* operator->() const { return set_.get(); }

 private:
  std::unique_ptr<Buffers> set_;
};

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

// Writes one chunk at p (length, type, data, CRC of type and data) and
// answers the position after it.
uint8_t* put_chunk(uint8_t* p, const char (&type)[5], const uint8_t* data, size_t size) {
  put_be32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  put_be32(p + 8 + size, libdeflate_crc32(0, p + 4, 4 + size));
  return p + 12 + size;
}

// Filters every row with the filter of the least cost (ties to the lower
// filter type) into `filtered`, each row after its filter-type byte. Trials
// alternate between the row's own place and one spare row, so the winner
// mostly needs no copy.
void filter_adaptive(const uint8_t* rgba, size_t row_bytes, uint32_t height, uint8_t* filtered,
                     uint8_t* rows) {
  uint8_t* zeros = rows;  // the row above the first
  uint8_t* spare = rows + row_bytes;
  std::memset(zeros, 0, row_bytes);
  static constexpr RowFilter kTrials[] = {RowFilter::sub, RowFilter::up, RowFilter::average,
                                          RowFilter::paeth};
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* cur = rgba + y * row_bytes;
    const uint8_t* prev = y == 0 ? zeros : cur - row_bytes;
    uint8_t* dst = filtered + y * (row_bytes + 1);
    uint8_t* slot = dst + 1;
    RowFilter best = RowFilter::none;
    const uint8_t* best_row = cur;
    uint64_t best_cost = row_cost(cur, row_bytes);
    uint8_t* trial = slot;
    // Nothing beats a cost of 0, and repeated rows (flat areas, the space
    // between lines of text) reach it with Up: the dearer filters are skipped.
    for (RowFilter f : kTrials) {
      if (best_cost == 0) break;
      uint64_t cost = filter_any(f, cur, prev, trial, row_bytes);
      if (cost < best_cost) {
        best = f, best_cost = cost, best_row = trial;
        trial = trial == slot ? spare : slot;
      }
    }
    dst[0] = static_cast<uint8_t>(best);
    if (best_row != slot) std::memcpy(slot, best_row, row_bytes);
  }
}

Result<std::vector<uint8_t>> write_checked(uint32_t width, uint32_t height, const uint8_t* rgba,
                                           const WriteOptions& options) {
  const size_t row_bytes = size_t{width} * kBpp;
  const size_t stride = row_bytes + 1;
  size_t filtered_size;
  if (__builtin_mul_overflow(stride, size_t{height}, &filtered_size))
    return fail("PNG encoding failed: the image is too large.");

  libdeflate_compressor* compressor = compressor_for(options.level);
  if (!compressor) return fail("PNG encoding failed: out of memory.");

  // About what the three buffers come to: the filtered rows, as much again
  // for the compressed bound, two rows.
  Lease buffers(2 * filtered_size + 2 * row_bytes);
  uint8_t* filtered = buffers->filtered.get(filtered_size);
  if (options.filter == RowFilter::adaptive) {
    filter_adaptive(rgba, row_bytes, height, filtered, buffers->rows.get(2 * row_bytes));
  } else {
    uint8_t* zeros = buffers->rows.get(row_bytes);
    std::memset(zeros, 0, row_bytes);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* cur = rgba + y * row_bytes;
      uint8_t* dst = filtered + y * stride;
      dst[0] = static_cast<uint8_t>(options.filter);
      filter_any(options.filter, cur, y == 0 ? zeros : cur - row_bytes, dst + 1, row_bytes);
    }
  }

  const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_size);
  uint8_t* zlib = buffers->zlib.get(bound);
  const size_t zlib_size = libdeflate_zlib_compress(compressor, filtered, filtered_size, zlib, bound);
  if (zlib_size == 0) return fail("PNG encoding failed: the compressor gave no output.");

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const size_t idat_chunks = std::max<size_t>(1, (zlib_size + kMaxChunk - 1) / kMaxChunk);
  std::vector<uint8_t> out(sizeof kSignature + 25 + 12 * idat_chunks + zlib_size + 12);
  uint8_t* p = out.data();
  std::memcpy(p, kSignature, sizeof kSignature);
  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type: RGBA
  ihdr[10] = 0;  // compression: deflate
  ihdr[11] = 0;  // filter method: the five filter types, one per row
  ihdr[12] = 0;  // no interlacing
  p = put_chunk(p + sizeof kSignature, "IHDR", ihdr, sizeof ihdr);
  for (size_t at = 0; at < zlib_size; at += kMaxChunk)
    p = put_chunk(p, "IDAT", zlib + at, std::min(kMaxChunk, zlib_size - at));
  put_chunk(p, "IEND", nullptr, 0);

  return out;
}

}  // namespace

void filter_row(RowFilter filter, const uint8_t* cur, const uint8_t* prev, uint8_t* out, size_t n) {
  filter_any(filter, cur, prev, out, n);
}

uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c) { return paeth(a, b, c); }

uint64_t row_cost(const uint8_t* row, size_t n) {
  uint64_t total = 0;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const uint8_t* r = row + i;
    uint32_t block = 0;
    for (size_t j = 0; j < kBlock; ++j)
      block += static_cast<uint32_t>(std::abs(static_cast<uint8_t>(r[j] ^ 0x80) - kHalf[j]));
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
