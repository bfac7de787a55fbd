#pragma once
// Opening a saved graph by its path.
#include <expected>
#include <filesystem>
#include <string>

#include "ombrel/graph/io/load_options.hpp"
#include "ombrel/graph/io/portable_load.hpp"

namespace ombrel::graph::io {

// The graph saved at `path`. A portable file is read whole, checked and loaded; a directory is
// a disk-mode graph; anything else (a FIFO, a device) is refused without waiting on it, with
// InvalidInput "not a regular file: {path}". Other errors name the operation and the path.
[[nodiscard]] std::expected<SharedGraph, IoError> load_file_with(const std::filesystem::path& path,
                                                                 const LoadOptions& options);
// load_file_with with the options of the environment.
[[nodiscard]] std::expected<SharedGraph, IoError> load_file(const std::filesystem::path& path);
// load_file_with for a caller that attaches no write-ahead log, such as a served graph: the load
// is refused when the path's sidecar holds commits above the loaded graph's checkpoint
// (InvalidData), or cannot be read (Other).
[[nodiscard]] std::expected<SharedGraph, IoError> load_file_without_log(const std::filesystem::path& path,
                                                                        const LoadOptions& options);

// The text of a refused load of `path`: the error's message, after "cannot load '{path}': "
// unless the message names the path already.
std::string load_refusal_text(const std::filesystem::path& path, const IoError& error);

}  // namespace ombrel::graph::io
