#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace cadentia::scan {

// What tells one state of a file from another: the same identity means the same inode with
// the same size, modification and change times, so the same bytes.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The failure of a file whose bytes changed between hashing and analysis.
inline constexpr std::string_view kChangedDuringScan = "changed during the scan";

FileIdentity identity_of(const struct stat& info);
// The identity of the file at `path` (links followed); nothing when it cannot be read.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

}  // namespace cadentia::scan
