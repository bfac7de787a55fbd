#pragma once
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/file_metadata.hpp"

namespace ombrel::graph::io {

// Installs a loaded record into the graph being loaded, as decoded and without checks:
// declarations, type metadata, aliases, configurations, checkpoint and statistics. A stored
// connectivity list whose counts are all zero while the graph has edges is dropped and, when
// `derive_connectivity` is set, derived again from the connection type metadata and the
// edge-type counts. Indexes are not built here.
void apply_to_with(FileMetadata metadata, dir_graph::DirGraph& graph, bool derive_connectivity);

}  // namespace ombrel::graph::io
