/*
 * Builds a second DiskGraph from a live one while holding the source's lineage mutex. The mapped
 * arrays go through snapshot_into one at a time, and the first failure ends the clone before the
 * bulk of the other members is copied. The copy starts from the default constructor, so it has its
 * own lineage, with only the ended value carried over, and it receives neither the source's
 * workspace nor its lease.
 */
#include <fmt/format.h>

#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"

namespace ombrel::graph::storage::disk {

namespace {

// The array mapped again; failures name the array.
template <class T>
std::expected<void, IoError> snapshot_into(const char* name, const MmapOrVec<T>& source, MmapOrVec<T>& target) {
  // Error code and source pass through unchanged and only the message gains the array name. The
  // target is assigned on success alone, so a failed snapshot leaves it as it was.
  auto copy = source.snapshot();
  if (!copy) {
    return std::unexpected(
        IoError{copy.error().code, fmt::format("failed to clone disk {} snapshot: {}", name, copy.error().message()),
                copy.error().source});
  }
  target = std::move(*copy);
  return {};
}

}  // namespace

std::expected<DiskGraph, IoError> DiskGraph::clone() const {
  DiskGraph copy;
  // Held to the end, so ended, the arrays and the counters are all read under one lock. Being
  // declared after copy, it is released before a half-built copy is destroyed.
  const std::lock_guard lock(lineage_->mutex);
  copy.lineage_->ended = lineage_->ended;
  // The arrays in their fixed order; after the first failure nothing more is mapped, and
  // dropping the half-built copy closes and unmaps what it already holds.
  std::optional<IoError> failure;
  const auto take = [&failure](const char* name, const auto& source, auto& target) {
    if (failure.has_value()) return;
    if (auto ok = snapshot_into(name, source, target); !ok) failure = std::move(ok.error());
  };
  take("node slots", node_slots_, copy.node_slots_);
  take("out offsets", out_offsets_, copy.out_offsets_);
  take("out edges", out_edges_, copy.out_edges_);
  take("in offsets", in_offsets_, copy.in_offsets_);
  take("in edges", in_edges_, copy.in_edges_);
  take("edge endpoints", edge_endpoints_, copy.edge_endpoints_);
  take("connection type index types", conn_type_index_types_, copy.conn_type_index_types_);
  take("connection type index offsets", conn_type_index_offsets_, copy.conn_type_index_offsets_);
  take("connection type index sources", conn_type_index_sources_, copy.conn_type_index_sources_);
  take("peer count types", peer_count_types_, copy.peer_count_types_);
  take("peer count offsets", peer_count_offsets_, copy.peer_count_offsets_);
  take("peer count entries", peer_count_entries_, copy.peer_count_entries_);
  // Must come before the copies below: past this point no step reports an error.
  if (failure.has_value()) return std::unexpected(std::move(*failure));
  copy.patched_slots_ = patched_slots_;
  copy.slot_tail_ = slot_tail_;
  copy.free_node_slots_ = free_node_slots_;
  copy.column_stores_ = column_stores_;
  copy.endpoint_tail_ = endpoint_tail_;
  copy.tombstones_ = tombstones_;
  copy.edge_properties_ = edge_properties_;
  // Pending edges are copied out as a range of records instead of through take, so they have no
  // failure to report here.
  const auto pending = pending_edges_.as_slice();
  copy.pending_edges_ = MmapOrVec<PendingEdge>::from_records({pending.begin(), pending.end()});
  copy.overflow_out_ = overflow_out_;
  copy.overflow_in_ = overflow_in_;
  copy.free_edge_slots_ = free_edge_slots_;
  copy.data_dir_ = data_dir_;
  copy.root_dir_ = root_dir_;
  copy.snapshot_dir_ = snapshot_dir_;
  copy.cache_dir_ = cache_dir_;
  copy.generation_hold_ = generation_hold_;
  copy.segments_ = segments_;
  copy.retired_workspaces_ = retired_workspaces_;
  copy.independent_root_ = independent_root_;
  copy.conn_type_edge_counts_ = conn_type_edge_counts_;
  copy.node_count_ = node_count_;
  copy.edge_count_ = edge_count_;
  copy.next_edge_idx_ = next_edge_idx_;
  copy.sealed_nodes_bound_ = sealed_nodes_bound_;
  copy.csr_sorted_by_type_ = csr_sorted_by_type_;
  copy.deferred_bulk_ = deferred_bulk_;
  copy.has_tombstones_ = has_tombstones_;
  // A separate state object, so the two graphs do not share one. The dereference needs a non-null
  // index_state_, which the constructor provides.
  copy.index_state_ = std::make_unique<PropertyIndexState>(*index_state_);
  return copy;
}

}  // namespace ombrel::graph::storage::disk
