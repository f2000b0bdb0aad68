#include "codec/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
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
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Compressors kept per level for later encodings: allocating one costs more
// than compressing a small image, and the strips' threads live for one
// encoding only.
class CompressorPool {
 public:
  Compressor take(int level) {
    {
      std::lock_guard guard(lock_);
      auto& kept = kept_[static_cast<size_t>(level)];
      if (!kept.empty()) {
        Compressor c = std::move(kept.back());
        kept.pop_back();
        return c;
      }
    }
    return Compressor(libdeflate_alloc_compressor(level));
  }

  void give(int level, Compressor c) {
    if (!c) return;
    std::lock_guard guard(lock_);
    auto& kept = kept_[static_cast<size_t>(level)];
    if (kept.size() < kKeptPerLevel) kept.push_back(std::move(c));
  }

 private:
  static constexpr size_t kKeptPerLevel = 8;
  std::mutex lock_;
  std::array<std::vector<Compressor>, 13> kept_;
};

CompressorPool& compressor_pool() {
  static CompressorPool pool;
  return pool;
}

class CompressorLease {
 public:
  explicit CompressorLease(int level) : level_(level), c_(compressor_pool().take(level)) {}
  ~CompressorLease() { compressor_pool().give(level_, std::move(c_)); }
  CompressorLease(const CompressorLease&) = delete;
  CompressorLease& operator=(const CompressorLease&) = delete;
  libdeflate_compressor* get() const { return c_.get(); }

 private:
  int level_;
  Compressor c_;
};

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
void filter_adaptive(const uint8_t* rgba, size_t row_bytes, uint32_t first, uint32_t end,
                     uint8_t* filtered, uint8_t* rows) {
  uint8_t* zeros = rows;  // the row above the first
  uint8_t* spare = rows + row_bytes;
  std::memset(zeros, 0, row_bytes);
  static constexpr RowFilter kTrials[] = {RowFilter::sub, RowFilter::up, RowFilter::average,
                                          RowFilter::paeth};
  for (uint32_t y = first; y < end; ++y) {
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

// Filters rows [first, end) into their places in `filtered`; `rows` is two
// rows of scratch of this caller's own.
void filter_rows(RowFilter filter, const uint8_t* rgba, size_t row_bytes, uint32_t first,
                 uint32_t end, uint8_t* filtered, uint8_t* rows) {
  if (filter == RowFilter::adaptive) return filter_adaptive(rgba, row_bytes, first, end, filtered, rows);
  uint8_t* zeros = rows;
  std::memset(zeros, 0, row_bytes);
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* cur = rgba + y * row_bytes;
    uint8_t* dst = filtered + y * (row_bytes + 1);
    dst[0] = static_cast<uint8_t>(filter);
    filter_any(filter, cur, y == 0 ? zeros : cur - row_bytes, dst + 1, row_bytes);
  }
}

// Where a raw deflate stream's last block begins and where the stream ends,
// in bits from its start: asked to, inflate stops after each block's end and
// says how many bits of its last byte it left, and whether that block was
// the last.
bool find_last_block(const uint8_t* data, size_t size, size_t& last_block_bit, size_t& end_bit) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t sink[1 << 15];
  last_block_bit = 0;
  bool found = false;
  for (;;) {
    z.next_out = sink;
    z.avail_out = sizeof sink;
    if (inflate(&z, Z_BLOCK) != Z_OK) break;
    if (!(z.data_type & 128)) continue;  // the sink was full inside a block
    const size_t at = size_t{z.total_in} * 8 - static_cast<size_t>(z.data_type & 7);
    if (z.data_type & 64) {
      end_bit = at;
      found = true;
      break;
    }
    last_block_bit = at;  // the next block's header starts here
  }
  inflateEnd(&z);
  return found;
}

// Raw deflate streams of 2^32 bytes and more do not fit inflate's counters.
constexpr size_t kMaxStripBytes = size_t{1} << 30;
// Below this many filtered bytes a strip is not worth a thread.
constexpr size_t kMinStripBytes = size_t{512} << 10;
constexpr unsigned kMaxStrips = 16;

unsigned strip_count(const WriteOptions& options, size_t filtered_size, uint32_t height) {
  size_t n = options.strips;
  if (n == 0) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    n = std::min({filtered_size / kMinStripBytes, cores, size_t{kMaxStrips}});
  }
  if (n > 1) n = std::max(n, (filtered_size + kMaxStripBytes - 1) / kMaxStripBytes);
  return static_cast<unsigned>(std::clamp<size_t>(n, 1, height));
}

struct Strip {
  uint32_t first = 0, end = 0;  // its rows
  uint8_t* out = nullptr;       // its raw deflate stream, at most `bound` bytes
  size_t bound = 0, size = 0;
  size_t in_size = 0;  // its filtered bytes
  size_t last_block_bit = 0, end_bit = 0;
  uint32_t adler = 1;
  bool ok = false;
};

// Filters and compresses one strip; noexcept, since it runs as a thread's body.
void encode_strip(Strip& strip, bool last, RowFilter filter, int level, const uint8_t* rgba,
                  size_t row_bytes, uint8_t* filtered, uint8_t* rows) noexcept {
  const size_t stride = row_bytes + 1;
  filter_rows(filter, rgba, row_bytes, strip.first, strip.end, filtered, rows);
  const uint8_t* in = filtered + strip.first * stride;
  const size_t n = strip.in_size;
  CompressorLease compressor(level);
  if (!compressor.get()) return;
  strip.size = libdeflate_deflate_compress(compressor.get(), in, n, strip.out, strip.bound);
  if (strip.size == 0) return;
  strip.adler = libdeflate_adler32(1, in, n);
  strip.ok = last || find_last_block(strip.out, strip.size, strip.last_block_bit, strip.end_bit);
}

uint8_t zlib_flags(int level) {
  // The level hint of the zlib header, as deflate's own levels map to it.
  const uint8_t hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  uint8_t flags = static_cast<uint8_t>(hint << 6);
  return static_cast<uint8_t>(flags + 31 - ((0x78 * 256 + flags) % 31));
}

// One zlib stream from strips compressed apart: every strip's last block is
// made not the last, and an empty stored block after it brings the next
// strip to a byte boundary (as a sync flush would). The strips lie in
// `zlib` in order from byte 2, each with 5 spare bytes after its bound, and
// are moved down into place. Answers the stream's size.
size_t join_strips(std::span<Strip> strips, uint8_t* zlib, int level) {
  zlib[0] = 0x78;  // deflate, 32 KiB window
  zlib[1] = zlib_flags(level);
  size_t at = 2;
  uLong adler = 1;
  for (size_t i = 0; i < strips.size(); ++i) {
    const Strip& s = strips[i];
    uint8_t* dst = zlib + at;
    std::memmove(dst, s.out, s.size);
    adler = i == 0 ? s.adler : adler32_combine(adler, s.adler, static_cast<z_off_t>(s.in_size));
    if (i + 1 == strips.size()) {
      at += s.size;
      break;
    }
    dst[s.last_block_bit >> 3] &= static_cast<uint8_t>(~(1u << (s.last_block_bit & 7)));
    const size_t end_bit = s.end_bit;
    if (end_bit & 7) dst[end_bit >> 3] &= static_cast<uint8_t>((1u << (end_bit & 7)) - 1);
    // Three zero bits (not last, stored), then up to the byte boundary.
    const size_t bytes = (end_bit + 3 + 7) / 8;
    if (bytes > (end_bit + 7) / 8) dst[bytes - 1] = 0;
    static constexpr uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(dst + bytes, kEmptyStored, sizeof kEmptyStored);
    at += bytes + sizeof kEmptyStored;
  }
  put_be32(zlib + at, static_cast<uint32_t>(adler));
  return at + 4;
}
Result<std::vector<uint8_t>> write_checked(uint32_t width, uint32_t height, const uint8_t* rgba,
                                           const WriteOptions& options) {
  const size_t row_bytes = size_t{width} * kBpp;
  const size_t stride = row_bytes + 1;
  size_t filtered_size;
  if (__builtin_mul_overflow(stride, size_t{height}, &filtered_size))
    return fail("PNG encoding failed: the image is too large.");

  const unsigned n = strip_count(options, filtered_size, height);
  std::vector<Strip> strips(n);
  size_t zlib_bound = 2 + 4;
  for (unsigned i = 0; i < n; ++i) {
    Strip& s = strips[i];
    s.first = static_cast<uint32_t>(uint64_t{height} * i / n);
    s.end = static_cast<uint32_t>(uint64_t{height} * (i + 1) / n);
    s.in_size = size_t{s.end - s.first} * stride;
    s.bound = libdeflate_deflate_compress_bound(nullptr, s.in_size);
    zlib_bound += s.bound + 5;
  }
  const size_t whole_bound = libdeflate_zlib_compress_bound(nullptr, filtered_size);
  zlib_bound = std::max(zlib_bound, whole_bound);

  // About what the three buffers come to: the filtered rows, as much again
  // for the compressed bound, two rows per strip.
  Lease buffers(2 * filtered_size + 2 * row_bytes * n);
  uint8_t* filtered = buffers->filtered.get(filtered_size);
  uint8_t* rows = buffers->rows.get(2 * row_bytes * n);
  uint8_t* zlib = buffers->zlib.get(zlib_bound);
  size_t zlib_size = 0;

  if (n == 1) {
    filter_rows(options.filter, rgba, row_bytes, 0, height, filtered, rows);
  } else {
    size_t at = 2;
    for (Strip& s : strips) {
      s.out = zlib + at;
      at += s.bound + 5;
    }
    auto job = [&](unsigned i) {
      encode_strip(strips[i], i + 1 == n, options.filter, options.level, rgba, row_bytes, filtered,
                   rows + 2 * row_bytes * i);
    };
    {
      std::vector<std::jthread> threads;
      threads.reserve(n - 1);
      for (unsigned i = 1; i < n; ++i) {
        try {
          threads.emplace_back(job, i);
        } catch (const std::system_error&) {
          job(i);  // no thread to be had: this one does it
        }
      }
      job(0);
    }
    if (std::all_of(strips.begin(), strips.end(), [](const Strip& s) { return s.ok; }))
      zlib_size = join_strips(strips, zlib, options.level);
    // Otherwise every row is filtered all the same, and one stream is made below.
  }
  if (zlib_size == 0) {
    CompressorLease compressor(options.level);
    if (!compressor.get()) return fail("PNG encoding failed: out of memory.");
    zlib_size = libdeflate_zlib_compress(compressor.get(), filtered, filtered_size, zlib, zlib_bound);
  }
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
