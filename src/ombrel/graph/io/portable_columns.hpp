#pragma once
// The column sections of a portable graph file: one packed column store per node type,
// read after the topology and bound to the type's nodes row by row.
#include <expected>
#include <span>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io {

// Reads every column section in order, installs each type's store (large columns spilled
// under a private "ombrel_portable_" root that the graph's spill registry removes), then
// binds row r of a store to the node at position r of its type's list.
[[nodiscard]] std::expected<void, IoError> load_portable_columns(dir_graph::DirGraph& graph, SectionCursor& cursor,
                                                                 std::span<const PortableColumnSection> sections);

}  // namespace ombrel::graph::io
