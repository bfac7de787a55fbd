#pragma once
// Opening a disk graph directory (its published generation, or the directory itself without
// generations) as a complete graph on disk storage.
#include <expected>
#include <filesystem>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_load.hpp"
#include "ombrel/graph/storage/disk/array_checks.hpp"

namespace ombrel::graph::io::disk {

// The whole graph or an error: every failure of this loader itself is InvalidData. Secondary
// indexes are rebuilt on first use. `checks` selects the CSR array checks of the load.
[[nodiscard]] std::expected<SharedGraph, IoError> load_disk_dir(
    const std::filesystem::path& dir, storage::disk::ArrayChecks checks = storage::disk::ArrayChecks::kVerify);

// Reads embeddings.bin.zst, timeseries.bin.zst and secondary_labels.bin.zst of the snapshot
// directory when present; a present file that cannot be read refuses the load.
[[nodiscard]] std::expected<void, IoError> load_disk_sidecars(const std::filesystem::path& dir,
                                                              dir_graph::DirGraph& graph);
// Replaces the schema of every type the node type metadata lists by its properties in byte
// order.
[[nodiscard]] std::expected<void, IoError> rebuild_disk_type_schemas(dir_graph::DirGraph& graph);
// True when the graph has edges but every stored triple counts none.
bool connectivity_is_fabricated(const std::vector<schema::ConnectivityTriple>& triples,
                                const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::io::disk
