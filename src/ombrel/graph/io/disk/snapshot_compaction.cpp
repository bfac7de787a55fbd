/*
 * Compacts the live graph's edges and then its columns ahead of a snapshot, unless the snapshot
 * appends a segment.
 */
#include "ombrel/graph/io/disk/snapshot_compaction.hpp"

#include "ombrel/graph/io/disk/snapshot_writer.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::io::disk {

std::expected<void, std::string> compact_for_snapshot(dir_graph::DirGraph& graph, const std::filesystem::path& dir) {
  // Dereferenced without a test, so the graph must be in disk mode; write_disk_snapshot checks
  // that beforehand.
  storage::disk::DiskGraph& disk = *graph.backend.disk_mut();
  if (disk.saves_as_new_segment(dir)) return {};
  if (auto compacted = disk.compact_edges(); !compacted) return compacted;
  return compact_disk_columns(graph);
}

}  // namespace ombrel::graph::io::disk
