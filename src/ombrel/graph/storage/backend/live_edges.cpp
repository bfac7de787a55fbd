/*
 * Walks the live edges of a graph storage in ascending index order, giving a visitor either each
 * edge's record or only its endpoints and connection type. Both walks check for a disk graph;
 * without one they turn to the edge table of the innermost storage. The record walk takes only its
 * upper bound from there and fetches records through the storage it was given, while the endpoint
 * walk reads the table's slots directly.
 */
#include "ombrel/graph/storage/backend/live_edges.hpp"

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::backend {
namespace {

// The edge table of a table storage: a fork's edges are its base's.
const StableGraph& edge_table(const GraphBackend& storage) {
  const GraphBackend::Storage& inner = storage.innermost().storage();
  if (const auto* fork = std::get_if<ForkedGraph>(&inner)) return fork->base().tables().graph();
  if (const auto* mapped = std::get_if<std::shared_ptr<MappedGraph>>(&inner)) return (*mapped)->tables().graph();
  // std::get throws when the storage holds some other alternative, so both callers test disk()
  // before they ask for this table.
  return std::get<std::shared_ptr<MemoryGraph>>(inner)->tables().graph();
}

void walk_disk_edge_ends(const DiskGraph& disk, const std::function<bool(const LiveEdgeEnds&)>& visit) {
  const std::uint32_t bound = disk.edge_bound();
  for (std::uint32_t edge = 0; edge < bound; ++edge) {
    if (!disk.edge_live(edge)) continue;
    const disk::EdgeEndpoints ends = disk.edge_endpoint(edge);
    if (!visit(LiveEdgeEnds{edge, ends.source, ends.target, InternedKey{ends.conn_type}})) return;
  }
}

// One past the highest edge index the storage holds. The walk stops there even when a damaged
// file declares more live edges than it holds.
std::uint32_t edge_index_bound(const GraphBackend& storage) {
  if (const DiskGraph* disk = storage.disk()) return disk->edge_bound();
  return edge_table(storage).edge_slot_bound();
}

}  // namespace

void for_each_live_edge(const GraphBackend& storage,
                        const std::function<void(std::uint32_t, const dir_graph::EdgeData&)>& visit) {
  const std::uint32_t live = storage.edge_count();
  const std::uint32_t bound = edge_index_bound(storage);
  std::uint32_t seen = 0;
  // Ends once every counted edge was seen, which spares the dead tail: with live edges at 0 and 3
  // and a bound of 10, the loop stops after index 3.
  for (std::uint32_t edge = 0; seen < live && edge < bound; ++edge) {
    const auto* record = storage.edge_weight(edge);
    if (record == nullptr) continue;
    ++seen;
    visit(edge, *record);
  }
}

void walk_live_edge_ends(const GraphBackend& storage, const std::function<bool(const LiveEdgeEnds&)>& visit) {
  if (const DiskGraph* disk = storage.disk()) {
    walk_disk_edge_ends(*disk, visit);
    return;
  }
  const auto& slots = edge_table(storage).edge_slots();
  for (std::uint32_t edge = 0; edge < slots.size(); ++edge) {
    const StableGraph::EdgeSlot& slot = slots[edge];
    // A dead slot never reaches `visit`, so only a false from the visitor ends the walk early.
    if (slot.live() && !visit(LiveEdgeEnds{edge, slot.source, slot.target, slot.data.conn_type})) return;
  }
}

}  // namespace ombrel::graph::storage::backend
