/*
 * Walks the live edges of a graph, whichever storage holds them, and hands each to a callback that
 * can end the walk by giving false. Both public functions run through take_live_edges, which picks
 * the endpoint records of a disk graph or the edge slots of a table storage. The block form only
 * gathers the edges of that same walk into one reused array.
 */
#include "ombrel/graph/introspection/detail/live_edges.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <variant>

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::introspection::detail {

using storage::StableGraph;
using storage::backend::GraphBackend;

namespace {

// Gives each live edge of a disk graph to `take`, until it gives false.
template <class Take>
void take_disk_edges(const storage::disk::DiskGraph& disk, Take& take) {
  const std::uint32_t end = std::min(disk.next_edge_idx(), disk.edge_bound());
  for (std::uint32_t e = 0; e < end; ++e) {
    const auto ends = disk.edge_endpoint(e);
    if (ends.live() && !take(EdgeEnds{e, ends.source, ends.target, storage::InternedKey{ends.conn_type}, nullptr})) return;
  }
}

// The edge slots of a table storage: a fork's edges are its base's.
const StableGraph& edge_table(const GraphBackend::Storage& storage) {
  using MemoryHandle = std::shared_ptr<storage::MemoryGraph>;
  using MappedHandle = std::shared_ptr<storage::mapped::MappedGraph>;
  if (const auto* memory = std::get_if<MemoryHandle>(&storage)) return (*memory)->tables().graph();
  if (const auto* mapped = std::get_if<MappedHandle>(&storage)) return (*mapped)->tables().graph();
  // std::get throws on any other alternative, so a disk graph must be handled before this function
  // is called, as take_live_edges does.
  return std::get<storage::forked::ForkedGraph>(storage).base().tables().graph();
}

// Gives each live edge of `storage` to `take`, in the storage's order, until it gives false.
template <class Take>
void take_live_edges(const GraphBackend& storage, Take& take) {
  const GraphBackend& inner = storage.innermost();
  if (const auto* disk = std::get_if<storage::disk::DiskGraph>(&inner.storage())) return take_disk_edges(*disk, take);
  const auto& slots = edge_table(inner.storage()).edge_slots();
  for (std::uint32_t e = 0; e < slots.size(); ++e) {
    const StableGraph::EdgeSlot& slot = slots[e];
    // The record pointer leads into the slot itself, so it holds only as long as the table's slots
    // do.
    if (slot.live() && !take(EdgeEnds{e, slot.source, slot.target, slot.data.conn_type, &slot.data})) return;
  }
}

}  // namespace

void visit_live_edges(const GraphBackend& storage, const EdgeEndsVisitor& visit) { take_live_edges(storage, visit); }

void visit_live_edge_blocks(const GraphBackend& storage, const EdgeBlockVisitor& visit) {
  std::array<EdgeEnds, kEdgeBlock> block;
  std::size_t filled = 0;
  bool going = true;
  auto take = [&](const EdgeEnds& edge) {
    block[filled++] = edge;
    if (filled == kEdgeBlock) {
      // The array is refilled after this call, so a visitor must copy what it wants to keep.
      going = visit(block);
      filled = 0;
    }
    return going;
  };
  take_live_edges(storage, take);
  // 600 edges arrive as 256, 256 and 88; 512 edges make no empty third block, and a stopped walk
  // gets no further call.
  if (going && filled > 0) visit(std::span(block.data(), filled));
}

}  // namespace ombrel::graph::introspection::detail
