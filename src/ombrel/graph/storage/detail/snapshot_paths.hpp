#pragma once
// Paths in a snapshot folder, as its checks name and filter them.
#include <filesystem>
#include <string>
#include <system_error>

namespace ombrel::graph::storage::detail {

// `file`'s name within `snapshot_dir`, with '/' between folders.
inline std::string relative_name(const std::filesystem::path& snapshot_dir, const std::filesystem::path& file) {
  return file.lexically_relative(snapshot_dir).generic_string();
}

// Whether `path` is a regular file itself, not a link to one.
inline bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace ombrel::graph::storage::detail
