#pragma once
// Opening a saved graph by its path.
#include <expected>
#include <filesystem>

#include "ombrel/graph/io/load_options.hpp"
#include "ombrel/graph/io/portable_load.hpp"

namespace ombrel::graph::io {

// Files below this size are read whole; larger ones are memory-mapped.
inline constexpr std::uint64_t kMapThreshold = 65536;

// The graph saved at `path`. A portable file is read (or mapped), checked and loaded; a
// directory is a disk-mode graph. Errors name the operation and the path.
[[nodiscard]] std::expected<SharedGraph, IoError> load_file_with(const std::filesystem::path& path,
                                                                 const LoadOptions& options);
// load_file_with with the options of the environment.
[[nodiscard]] std::expected<SharedGraph, IoError> load_file(const std::filesystem::path& path);
// load_file_with for a caller that attaches no write-ahead log, such as a served graph: the load
// is refused when the path's sidecar holds commits above the loaded graph's checkpoint
// (InvalidData), or cannot be read (Other).
[[nodiscard]] std::expected<SharedGraph, IoError> load_file_without_log(const std::filesystem::path& path,
                                                                        const LoadOptions& options);

}  // namespace ombrel::graph::io
