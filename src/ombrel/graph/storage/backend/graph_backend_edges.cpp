/*
 * Changes edges on whichever storage the backend holds, be it a recording layer, a disk graph, or
 * mapped or memory tables. Adding, removing or mutably fetching an edge first folds a fork, then
 * tries the alternatives in turn. A recording layer passes the write to its inner backend and
 * appends an op, so nested layers each record it. Adding or mutably fetching an edge in mapped or
 * memory tables drops the type index or peer counts first.
 */
#include <cassert>

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::backend {

using datatypes::OmError;
using recording::BeforeSlot;

namespace {

// What an edge-removed record names about an edge; none when an endpoint lacks a type or id.
struct RemovedEdgeFacts {
  InternedKey conn_type;
  InternedKey source_type;
  InternedKey target_type;
  Value source_id;
  Value target_id;
};

// Must run while the edge is still live, since its endpoints cannot be looked up once it is
// removed.
std::optional<RemovedEdgeFacts> removed_edge_facts(const GraphBackend& inner, std::uint32_t edge) {
  const auto endpoints = inner.edge_endpoints(edge);
  if (!endpoints.has_value()) return std::nullopt;
  const auto source_type = inner.node_type_of(endpoints->first);
  const auto target_type = inner.node_type_of(endpoints->second);
  auto source_id = inner.get_node_id(endpoints->first);
  auto target_id = inner.get_node_id(endpoints->second);
  if (!source_type || !target_type || !source_id || !target_id) return std::nullopt;
  // The unchecked dereference holds because edge_endpoints answered: it and edge_weight test the
  // same slot, or edge_live on disk.
  return RemovedEdgeFacts{inner.edge_weight(edge)->conn_type, *source_type, *target_type, std::move(*source_id),
                          std::move(*target_id)};
}

}  // namespace

std::expected<std::uint32_t, OmError> GraphBackend::add_edge(std::uint32_t source, std::uint32_t target,
                                                             EdgeData edge) {
  if (auto folded = flatten_fork(); !folded) return std::unexpected(std::move(folded.error()));
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) {
    // The inner write goes first because it assigns the index the op needs; if it fails, no op is
    // left behind.
    const auto index = rec->inner_mut().add_edge(source, target, std::move(edge));
    if (!index.has_value()) return index;
    rec->note_wal_group(*index);
    // An image site left by an earlier edge at this index must not be found by a later
    // remove_edge, which would take it for this edge's own past.
    rec->forget_slot(BeforeSlot::edge(*index));
    // The flag is false and there is no image, as nothing stood here before; edge_weight_mut
    // passes true for an edge that exists.
    rec->ops.emplace_back(recording::EdgeUpsertOp{false, *index, std::nullopt});
    return index;
  }
  if (auto* d = std::get_if<DiskGraph>(&storage_)) return d->add_edge(source, target, std::move(edge));
  if (MappedGraph* m = mapped_mut()) {
    m->invalidate_type_index();
    return m->tables_mut().add_edge(source, target, std::move(edge));
  }
  MemoryGraph* memory = memory_mut();
  assert(memory != nullptr && "a fork is folded before a structural write");
  memory->invalidate_peer_counts();
  return memory->tables_mut().add_edge(source, target, std::move(edge));
}

// Does nothing on a fork or a disk graph, and unlike the edge writes it does not fold the fork.
void GraphBackend::reserve_edges(std::size_t additional) {
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) return rec->inner_mut().reserve_edges(additional);
  if (MappedGraph* m = mapped_mut()) return m->tables_mut().graph_mut().reserve_more_edges(additional);
  if (MemoryGraph* memory = memory_mut()) memory->tables_mut().graph_mut().reserve_more_edges(additional);
}

void GraphBackend::prefetch_nodes(std::span<const std::uint32_t> nodes) const {
  if (const TableStorage* tables = table_storage()) tables->graph().prefetch_nodes(nodes);
}

std::expected<std::optional<EdgeData>, OmError> GraphBackend::remove_edge(std::uint32_t edge) {
  if (!flatten_fork()) return std::nullopt;
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) {
    rec->note_wal_group(edge);
    auto facts = removed_edge_facts(rec->inner(), edge);
    auto image = rec->take_edge_image(edge);
    // With no image to take now, the one an earlier op recorded for this slot is used.
    if (!image.has_value()) image = rec->site_image(BeforeSlot::edge(edge));
    auto removed = rec->inner_mut().remove_edge(edge);
    if (!removed.has_value() || !removed->has_value() || !facts.has_value()) return removed;
    // The size is the position the next op will get, so this must come before emplace_back: with 3
    // ops recorded, the site is 3 and the removal lands at index 3.
    if (image.has_value()) rec->record_image_site(BeforeSlot::edge(edge), rec->ops.size());
    rec->ops.emplace_back(recording::EdgeRemovedOp{facts->conn_type, facts->source_type, facts->target_type,
                                                   std::move(image), std::move(facts->source_id),
                                                   std::move(facts->target_id)});
    return removed;
  }
  if (auto* d = std::get_if<DiskGraph>(&storage_)) return d->remove_edge(edge);
  if (MappedGraph* m = mapped_mut()) return m->remove_edge(edge);
  MemoryGraph* memory = memory_mut();
  assert(memory != nullptr && "a fork is folded before a structural write");
  return memory->remove_edge(edge);
}

EdgeData* GraphBackend::edge_weight_mut(std::uint32_t edge) {
  if (!flatten_fork()) return nullptr;
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) {
    if (rec->inner().edge_weight(edge) != nullptr) {
      rec->note_wal_group(edge);
      // The caller changes the edge through the pointer after this method returns, so the earlier
      // state has to be captured here.
      auto image = rec->take_edge_image(edge);
      if (image.has_value()) rec->record_image_site(BeforeSlot::edge(edge), rec->ops.size());
      rec->ops.emplace_back(recording::EdgeUpsertOp{true, edge, std::move(image)});
    }
    return rec->inner_mut().edge_weight_mut(edge);
  }
  if (auto* d = std::get_if<DiskGraph>(&storage_)) return d->edge_weight_mut(edge);
  if (MappedGraph* m = mapped_mut()) {
    // The caller may change the connection type through the pointer, so the index is dropped up
    // front, whether or not a change follows.
    m->invalidate_type_index();
    return m->tables_mut().edge_weight_mut(edge);
  }
  MemoryGraph* memory = memory_mut();
  assert(memory != nullptr && "a fork is folded before a structural write");
  memory->invalidate_peer_counts();
  return memory->tables_mut().edge_weight_mut(edge);
}

}  // namespace ombrel::graph::storage::backend
