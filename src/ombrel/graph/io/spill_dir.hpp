#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io {

// Creates a fresh spill directory "{prefix}{pid}_{nanoseconds}_{counter}" (mode 0700) in the
// directory that OMBREL_TMPDIR names, else in the system's temporary directory. Each attempt
// is one exclusive mkdir; a name that exists already is never entered, the next counter is
// tried instead.
[[nodiscard]] std::expected<std::filesystem::path, IoError> create_spill_dir(std::string_view prefix);

// Makes `path` a directory private to this user: created with mode 0700 (missing parents
// too, the same way), or accepted when it already is a real directory (not a symbolic link)
// owned by this user and writable by nobody else.
[[nodiscard]] std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& path);

}  // namespace ombrel::graph::io
