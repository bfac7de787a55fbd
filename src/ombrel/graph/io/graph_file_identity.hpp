#pragma once
// What stands at a graph path, compared to notice that the graph on disk was replaced.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io {

// Size, device, inode and modification time of one existing file (links followed).
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of `path`; none when nothing is there; the status error otherwise.
[[nodiscard]] std::expected<std::optional<FileStamp>, IoError> file_stamp(const std::filesystem::path& path);
// True when both paths exist and have equal stamps.
[[nodiscard]] std::expected<bool, IoError> same_existing_file(const std::filesystem::path& a,
                                                              const std::filesystem::path& b);

struct AbsentShape {
  friend bool operator==(const AbsentShape&, const AbsentShape&) = default;
};
struct FileShape {
  FileStamp stamp;
  friend bool operator==(const FileShape&, const FileShape&) = default;
};
// A disk graph directory: its CURRENT pointer's bytes and stamp.
struct DirectoryShape {
  std::string current;
  FileStamp stamp;
  friend bool operator==(const DirectoryShape&, const DirectoryShape&) = default;
};
struct BareDirectoryShape {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const BareDirectoryShape&, const BareDirectoryShape&) = default;
};
using Shape = std::variant<AbsentShape, FileShape, DirectoryShape, BareDirectoryShape>;

// The identity of a graph path: equal identities mean nothing replaced or touched the graph.
struct GraphFileIdentity {
  Shape shape;
  // Fails on a status error other than a missing path, and with InvalidData "disk graph
  // CURRENT pointer exceeds 4096 bytes" for an oversized pointer.
  [[nodiscard]] static std::expected<GraphFileIdentity, IoError> capture(const std::filesystem::path& path);
  friend bool operator==(const GraphFileIdentity&, const GraphFileIdentity&) = default;
};

}  // namespace ombrel::graph::io
