/*
 * Forwards to the disk backend's arena clearing and reduces its error to plain text; a graph
 * without a disk backend succeeds at once.
 */
#include "ombrel/graph/languages/cypher/executor/values/disk_arenas.hpp"

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {

std::expected<void, std::string> clear_disk_arenas(dir_graph::DirGraph& graph) {
  storage::backend::DiskGraph* disk = graph.backend.disk_mut();
  if (disk == nullptr) return {};
  if (auto cleared = disk->clear_arenas(); !cleared) return std::unexpected(cleared.error().message());
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor
