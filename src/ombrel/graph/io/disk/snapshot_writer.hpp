#pragma once
// Writing a disk-mode graph as one complete snapshot directory, and the disk road of a save:
// the snapshot goes into a generation's staging directory, which is then published.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/file_metadata.hpp"

namespace ombrel::graph::io::disk {

// Empties the two per-type metadata maps, which travel in their own sidecars.
void strip_heavy_metadata(FileMetadata& metadata);

// Rebuilds every node column store that holds dead rows, one row per live node in slot order,
// repointing the node slots; stores without dead rows stay as they are.
[[nodiscard]] std::expected<void, std::string> compact_disk_columns(dir_graph::DirGraph& graph);

// Writes the graph's snapshot into `dir` (a fresh staging directory): the directory arrays,
// the metadata sidecars, the interner, the column files, the raw index files, the embedding
// and time-series sidecars and, last, metadata.json. The graph may be compacted first.
[[nodiscard]] std::expected<void, std::string> write_disk_snapshot(dir_graph::DirGraph& graph,
                                                                   const std::filesystem::path& dir);

// The disk road of save_graph_with: takes (or reuses) the directory's writer lease, stages a
// generation, writes the snapshot into it, publishes it and moves the graph onto it; a stage
// equal to the generation CURRENT names is dropped instead and the graph moves onto that one.
// Then keeps the newest `keep` generations and removes older ones no reader holds. Acts on
// the innermost disk graph, also under recording wrappers.
[[nodiscard]] std::expected<void, std::string> save_disk(dir_graph::DirGraph& graph, const std::filesystem::path& path,
                                                         std::size_t keep);

}  // namespace ombrel::graph::io::disk
