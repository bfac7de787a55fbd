#pragma once
// Per-type column sidecars: columns/{type}/columns.zst, one zstd stream of "OMBCOLv2", the u32
// row count and the packed column store, for every type the unified column file leaves out.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io::disk {

// The directory name of a type under `columns`: the name itself, or, for a name that is empty,
// "." or "..", or holds "/", NUL or "%", its percent-encoded form, so that it always names one
// entry inside `columns`.
std::string type_dir_name(std::string_view type_name);
// The type name of an entry of `columns` (percent escapes decoded).
std::string type_name_of_dir(std::string_view entry_name);

// The type names the directory's column metadata lists (none without one).
[[nodiscard]] std::expected<std::set<std::string>, std::string> types_in_columns_bin(const std::filesystem::path& dir);
// Writes a sidecar for every named store whose type the column metadata does not list.
[[nodiscard]] std::expected<void, std::string> write_column_sidecars(const std::filesystem::path& dir,
                                                                     const dir_graph::DirGraph& graph);
// Loads, in parallel, the sidecar of every type that has no store yet; results are installed
// in listing order, up to the first failure.
[[nodiscard]] std::expected<void, IoError> load_column_sidecars(const std::filesystem::path& dir,
                                                                dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::io::disk
