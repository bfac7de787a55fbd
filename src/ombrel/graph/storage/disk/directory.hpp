#pragma once
#include <expected>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;

// The I/O error of a failed filesystem call.
IoError fs_error(std::error_code code);
// Creates `dir` and its missing parents (mode 0777 before the umask).
[[nodiscard]] std::expected<void, IoError> create_dirs(const std::filesystem::path& dir);
// Removes `path` and everything below it; entries are typed with lstat, so a symbolic link
// is unlinked and never followed. A missing path counts as removed.
[[nodiscard]] std::expected<void, IoError> remove_tree(const std::filesystem::path& path);
// Read-ahead advice (madvise) for the pages under `bytes`, the start rounded down to a page;
// failures are ignored.
void advise_pages(std::span<const std::uint8_t> bytes, int advice);
// Two paths naming the same directory component by component (a trailing slash ignored).
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);
// Removes the mutation workspaces (".working-<pid>-<n>" folders) of killed writers from the
// disk graph folder `root`; links are never followed and failures are ignored.
void sweep_dead_workspaces(const std::filesystem::path& root);

}  // namespace ombrel::graph::storage::disk
