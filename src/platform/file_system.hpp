#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace vellumin {

// The user's folders by kind, for the pages' paths.
struct BaseFolders {
  std::filesystem::path home, config, data, cache, runtime;
  std::filesystem::path temp;  // the system's, not the program's private one
  // The desktop's named folders; none where the user has none set up.
  std::optional<std::filesystem::path> desktop, documents, downloads, pictures, videos, music, public_share,
      templates;
  // The folder of the running executable.
  Result<std::filesystem::path> executable = std::filesystem::path();
};

// Whole-file operations. Errors read "<system message> (os error N)"; a path
// holding a NUL, or naming what is not a regular file (a FIFO, a device), is
// refused without waiting on it. Any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the file or empties an existing one and writes every byte; creates no folders.
  virtual Status write(const std::filesystem::path& path, std::span<const uint8_t> bytes) = 0;
  // Makes a file's bytes piece by piece: calls `put` with each piece, in
  // order, and returns put's first error or its own.
  using Pieces = std::function<Status(const std::function<Status(std::span<const uint8_t>)>& put)>;
  // As write(), the bytes written as `pieces` makes them, so they need never
  // be whole in memory. A failure part way leaves the file partly written.
  virtual Status write_pieces(const std::filesystem::path& path, const Pieces& pieces) = 0;
  // How far a copy has come: bytes copied, of `total`; called on the copying thread.
  using Progress = std::function<void(uint64_t copied, uint64_t total)>;
  // Replaces an existing destination. A copy of a file onto itself fails and
  // leaves the file as it was. A long copy calls `progress` as it goes.
  virtual Status copy(const std::filesystem::path& from, const std::filesystem::path& to,
                      const Progress& progress) = 0;
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to) { return copy(from, to, {}); }
  virtual Status remove_file(const std::filesystem::path& path) = 0;
  // The program's private temporary folder.
  virtual Result<std::filesystem::path> temp_dir() = 0;
  // The size of the regular file at `path`; fails when there is none.
  virtual Result<uint64_t> file_size(const std::filesystem::path& path) = 0;
  // Where the user keeps videos: the desktop's videos folder, else ~/Videos;
  // created when missing.
  virtual Result<std::filesystem::path> videos_dir() = 0;
  // Every base folder at once, as the desktop names them now.
  virtual BaseFolders base_folders() = 0;
};

// The path as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string to_string_lossy(const std::filesystem::path& path);
// UTF-8 decoding with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vellumin
