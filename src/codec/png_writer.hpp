#pragma once
// A small PNG writer for 8-bit RGBA: row filters of our own, libdeflate for
// the zlib stream and the chunk CRCs. Writes IHDR, IDAT and IEND only.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace vellumin::png {

// The row filters of the PNG format, by their filter-type byte; `adaptive`
// picks one per row.
enum class RowFilter : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4, adaptive = 5 };

struct WriteOptions {
  // libdeflate level, 0 (stored) to 12. Level 1 is its fastest real compression.
  int level = 1;
  RowFilter filter = RowFilter::adaptive;
  // Horizontal strips filtered and compressed at once on threads of their
  // own, joined into the one zlib stream. 0 picks by the image's size and the
  // machine's cores; 1 encodes on the calling thread alone.
  unsigned strips = 0;
};

// Encodes width * height RGBA pixels (rows top to bottom). Fails with a
// display text on an empty image, a pixel buffer of the wrong size, or an
// image too large to address. Safe to call from any thread; a large image is
// encoded on up to one short-lived thread per core. Its working buffers (the
// filtered rows, about 4 bytes a pixel, and the compressed stream) are kept
// for later calls, a few sets of them.
Result<std::vector<uint8_t>> write_rgba8(uint32_t width, uint32_t height,
                                         std::span<const uint8_t> rgba,
                                         const WriteOptions& options = {});

// Filters one row of `n` bytes (4 bytes per pixel) with `filter` (not
// adaptive) into `out`; `prev` is the row above, all zeros for the first row.
// Exposed so that tests can check each filter against a plain reference.
void filter_row(RowFilter filter, const uint8_t* cur, const uint8_t* prev, uint8_t* out, size_t n);

// The Paeth predictor of the format from the bytes left (a), above (b) and
// above-left (c), as the writer computes it.
uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c);

// Sum of the filtered bytes taken as signed values, |-128..127|: the cost the
// adaptive choice minimises.
uint64_t row_cost(const uint8_t* row, size_t n);

}  // namespace vellumin::png
