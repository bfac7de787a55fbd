#pragma once
// Spill directories: private folders under OMBREL_TMPDIR (else the system temporary directory)
// that hold column data moved off the heap. Their names are "{prefix}{pid}_{time}{counter}",
// the time in nanoseconds as lowercase hex and the process-wide counter as 16 hex digits, so
// a later process can tell whose they are and sweep those of processes that died.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io {

inline constexpr std::string_view kSpillPrefix = "ombrel_spill_";
inline constexpr std::string_view kPortablePrefix = "ombrel_portable_";

// The parent of spill directories: OMBREL_TMPDIR when set and not empty, else TMPDIR, else /tmp.
std::filesystem::path spill_parent();

// A fresh spill directory path; nothing is created. The first call of the process sweeps the
// parent first (see sweep_spill_dirs).
std::filesystem::path mint_spill_dir(std::string_view prefix);

// Mints names until one exclusive mkdir (mode 0700) succeeds: a path that exists already,
// a symbolic link included, is never used.
[[nodiscard]] std::expected<std::filesystem::path, IoError> create_spill_dir(std::string_view prefix);

// The same over any sequence of candidate names.
[[nodiscard]] std::expected<std::filesystem::path, IoError> create_exclusive_dir(
    const std::function<std::filesystem::path()>& next_name);

// Removes the spill directories in `parent` left by processes that no longer exist: entries
// named with a spill prefix, a pid and a hex tail, that are real directories (not links) owned
// by this user, modified at least an hour ago, whose pid no longer answers signal 0. Removal
// works from directory handles and never follows a link. Failures keep the entry.
void sweep_spill_dirs(const std::filesystem::path& parent);

// Makes `path` a directory private to this user: created with mode 0700 (missing parents
// too, the same way), or accepted when it already is a real directory (not a symbolic link)
// owned by this user and writable by nobody else.
[[nodiscard]] std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& path);

}  // namespace ombrel::graph::io
