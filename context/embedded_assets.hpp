#pragma once
// The page bundle compiled into the program: one brotli stream per file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumin {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/index-XXXX.js", ...
  std::string_view content_type;  // "text/html", "text/javascript", ...
  std::span<const uint8_t> brotli;
  std::size_t size = 0;  // bytes once decompressed; 0 when not known
};

struct ServedAsset {
  std::string content_type;
  std::vector<uint8_t> bytes;  // decompressed for this request
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  EmbeddedAssetTable(std::span<const EmbeddedAsset> entries, std::string_view script_hash)
      : entries_(entries),
        script_hash_(script_hash),
        sorted_(std::ranges::is_sorted(entries, {}, &EmbeddedAsset::path)) {}

  // The table generated from the page build at compile time.
  static EmbeddedAssetTable compiled();

  // Exact, case-sensitive lookup of the whole path; decompresses a fresh copy
  // per call and keeps nothing. Nothing for an unknown path or a stream that
  // does not decode to the recorded size. Safe from any thread.
  std::optional<ServedAsset> get(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // "'sha256-<base64 of the script's digest>'".
  std::string_view script_hash() const { return script_hash_; }

 private:
  std::span<const EmbeddedAsset> entries_;
  std::string_view script_hash_;
  bool sorted_ = true;  // the generated table is; a hand-made one may not be
};

}  // namespace vellumin
