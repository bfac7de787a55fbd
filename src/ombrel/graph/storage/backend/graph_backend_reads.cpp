/*
 * Answers reads of nodes, edges and column stores, whatever storage lies underneath. A query first
 * steps through the recording layers to the innermost backend, since those layers add no data of
 * their own. From there a disk graph answers by its own methods, a fork answers for nodes itself
 * and leaves edges to its base, and memory and mapped graphs are read through the same kind of
 * tables. Absent nodes and edges come back as an empty optional or a null pointer.
 */
#include <algorithm>

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::backend {

using common::Overloaded;

namespace {

using MemoryHandle = std::shared_ptr<MemoryGraph>;
using MappedHandle = std::shared_ptr<MappedGraph>;

// A disk node's view over the record parked in the arenas.
std::optional<NodeView> disk_view(const DiskGraph& disk, std::uint32_t node) {
  const NodeData* record = disk.node_weight(node);
  if (record == nullptr) return std::nullopt;
  const auto row = record->properties.columnar_row();
  // The store is looked up only for a columnar record. Otherwise the view gets a null store and
  // row 0, and that 0 does not name a row.
  const ColumnStore* store = row.has_value() ? find_store(disk.column_stores(), record->node_type) : nullptr;
  return NodeView(*record, store, row.value_or(0));
}

// The record source and store map of a node read on any non-recording storage.
std::optional<NodeView> view_of(const GraphBackend::Storage& storage, std::uint32_t node) {
  // The recording arm only makes the visit complete: node_view passes the innermost storage, which
  // is never a recording layer.
  return std::visit(Overloaded{[&](const MemoryHandle& m) { return m->tables().node_view(node); },
                               [&](const ForkedGraph& f) { return f.node_view(node); },
                               [&](const MappedHandle& m) { return m->tables().node_view(node); },
                               [&](const DiskGraph& d) { return disk_view(d, node); },
                               [&](const RecordingGraph&) -> std::optional<NodeView> { return std::nullopt; }},
                    storage);
}

// The record of a node on any non-recording storage; nullptr when there is none.
const NodeData* record_in(const GraphBackend::Storage& storage, std::uint32_t node) {
  return std::visit(Overloaded{[&](const MemoryHandle& m) { return m->tables().graph().node(node); },
                               [&](const ForkedGraph& f) { return f.record(node); },
                               [&](const MappedHandle& m) { return m->tables().graph().node(node); },
                               [&](const DiskGraph& d) { return d.node_weight(node); },
                               [&](const RecordingGraph&) -> const NodeData* { return nullptr; }},
                    storage);
}

}  // namespace

// Stops at the first backend that is not a recording layer: two nested layers over a memory graph
// take two steps, and a plain backend returns itself.
const GraphBackend& GraphBackend::innermost() const {
  const GraphBackend* current = this;
  while (const auto* rec = std::get_if<RecordingGraph>(&current->storage_)) current = &rec->inner();
  return *current;
}

// Reaches beneath the recording layers, so a write made through the result adds no op to them; a
// caller that needs one must record it separately.
GraphBackend& GraphBackend::innermost_mut() {
  GraphBackend* current = this;
  while (auto* rec = std::get_if<RecordingGraph>(&current->storage_)) current = &rec->inner_mut();
  return *current;
}

const DiskGraph* GraphBackend::disk() const { return std::get_if<DiskGraph>(&innermost().storage_); }

DiskGraph* GraphBackend::disk_mut() { return std::get_if<DiskGraph>(&innermost_mut().storage_); }

// Null for a fork and for a disk graph. Callers that dereference the result without a test must
// have ruled out both.
const TableStorage* GraphBackend::table_storage() const {
  const Storage& s = innermost().storage_;
  if (const auto* m = std::get_if<MemoryHandle>(&s)) return &(*m)->tables();
  if (const auto* m = std::get_if<MappedHandle>(&s)) return &(*m)->tables();
  return nullptr;
}

// The edge tables: a fork's edges are its base's.
const StableGraph& GraphBackend::edge_tables() const {
  if (const auto* f = std::get_if<ForkedGraph>(&innermost().storage_)) return f->base().tables().graph();
  // Valid only when the storage is not a disk graph, which callers here check first; a fork has
  // been dealt with above.
  return table_storage()->graph();
}

std::uint32_t GraphBackend::node_count() const {
  if (const DiskGraph* d = disk()) return static_cast<std::uint32_t>(d->node_count());
  if (const auto* f = std::get_if<ForkedGraph>(&innermost().storage_)) return f->node_count();
  return table_storage()->graph().node_count();
}

std::uint32_t GraphBackend::node_slot_bound() const {
  if (const DiskGraph* d = disk()) return d->node_slot_bound();
  // Nodes added to a fork are numbered on from its base: a base bound of 100 with 3 appended nodes
  // gives 103, the last index being 102.
  if (const auto* f = std::get_if<ForkedGraph>(&innermost().storage_)) return f->base_bound() + f->appended();
  return table_storage()->graph().node_slot_bound();
}

std::uint32_t GraphBackend::edge_count() const {
  if (const DiskGraph* d = disk()) return static_cast<std::uint32_t>(d->edge_count());
  return edge_tables().edge_count();
}

GraphNodeIndices GraphBackend::node_indices() const {
  if (const DiskGraph* d = disk()) return GraphNodeIndices(*d);
  if (const auto* f = std::get_if<ForkedGraph>(&innermost().storage_)) {
    // The base's own nodes come from its table, and the range that follows covers those appended
    // to the fork.
    return GraphNodeIndices(f->base().tables().graph(), f->base_bound(), f->base_bound() + f->appended());
  }
  // Without a fork nothing is appended, so the extra range is empty.
  return GraphNodeIndices(table_storage()->graph(), 0, 0);
}

std::optional<NodeView> GraphBackend::node_view(std::uint32_t node) const { return view_of(innermost().storage_, node); }

const StableGraph* GraphBackend::node_table() const {
  const TableStorage* tables = table_storage();
  return tables != nullptr ? &tables->graph() : nullptr;
}

// One walk down the recording layers and one dispatch: node reads sit in the inner loops of
// every scan and expansion.
const NodeData* GraphBackend::node_weight(std::uint32_t node) const { return record_in(innermost().storage_, node); }

// Takes the type key straight from the record, without building a view or looking up a column
// store.
std::optional<InternedKey> GraphBackend::stored_node_type_of(std::uint32_t node) const {
  const GraphBackend& inner = innermost();
  if (const auto* d = std::get_if<DiskGraph>(&inner.storage_)) return d->node_type_of(node);
  const NodeData* record = record_in(inner.storage_, node);
  if (record == nullptr) return std::nullopt;
  return record->node_type;
}

std::optional<Value> GraphBackend::get_node_id(std::uint32_t node) const {
  if (const DiskGraph* d = disk()) return d->get_node_id(node);
  const auto view = node_view(node);
  if (!view.has_value()) return std::nullopt;
  // The view reads from the storage, so the value is turned into an owned one that can outlive it.
  return view->id().into_owned();
}

std::optional<Value> GraphBackend::get_node_title(std::uint32_t node) const {
  if (const DiskGraph* d = disk()) return d->get_node_title(node);
  const auto view = node_view(node);
  if (!view.has_value()) return std::nullopt;
  return view->title().into_owned();
}

std::optional<Value> GraphBackend::get_node_property(std::uint32_t node, InternedKey key) const {
  if (const DiskGraph* d = disk()) return d->get_node_property(node, key);
  const auto view = node_view(node);
  if (!view.has_value()) return std::nullopt;
  return view->get_value(key);
}

// Outside a disk graph this is a plain copy of the record. For a columnar node the copy carries
// its row number and not the property values, so reading those still takes the column store of its
// type.
std::optional<NodeData> GraphBackend::owned_node_data(std::uint32_t node) const {
  if (const DiskGraph* d = disk()) return d->materialize_node_data(node);
  const NodeData* record = node_weight(node);
  if (record == nullptr) return std::nullopt;
  return *record;
}

const ColumnStoreMap& GraphBackend::column_stores() const {
  if (const DiskGraph* d = disk()) return d->column_stores();
  // A fork has its own store map, so the base's map must not be used in its place.
  if (const auto* f = std::get_if<ForkedGraph>(&innermost().storage_)) return f->column_stores();
  return table_storage()->column_stores();
}

const ColumnStore* GraphBackend::column_store(InternedKey node_type) const {
  return find_store(column_stores(), node_type);
}

const EdgeData* GraphBackend::edge_weight(std::uint32_t edge) const {
  // Liveness is tested first because materialize_edge returns a reference and so has no way to
  // report a missing edge.
  if (const DiskGraph* d = disk()) return d->edge_live(edge) ? &d->materialize_edge(edge) : nullptr;
  const StableGraph::EdgeSlot* slot = edge_tables().edge_slot(edge);
  return slot != nullptr ? &slot->data : nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> GraphBackend::edge_endpoints(std::uint32_t edge) const {
  if (const DiskGraph* d = disk()) {
    // The endpoint lookup returns a plain pair that cannot say the edge is gone, so a dead edge is
    // turned away before it.
    if (!d->edge_live(edge)) return std::nullopt;
    const disk::EdgeEndpoints ends = d->edge_endpoint(edge);
    return std::pair{ends.source, ends.target};
  }
  const StableGraph::EdgeSlot* slot = edge_tables().edge_slot(edge);
  if (slot == nullptr) return std::nullopt;
  return std::pair{slot->source, slot->target};
}

std::vector<EdgeEndpointKey> GraphBackend::edge_endpoint_keys() const {
  if (const DiskGraph* d = disk()) return d->edge_endpoint_keys();
  std::vector<EdgeEndpointKey> keys;
  const StableGraph& graph = edge_tables();
  keys.reserve(graph.edge_count());
  for (const StableGraph::EdgeSlot& slot : graph.edge_slots()) {
    // The slots include dead ones, which hold no current edge and are not part of the result.
    if (slot.live()) keys.emplace_back(slot.source, slot.target, slot.data.conn_type);
  }
  return keys;
}

disk::EdgeTypeKeyCounts GraphBackend::edge_counts_by_type() const {
  if (const DiskGraph* d = disk()) return d->edge_counts_by_type();
  disk::EdgeTypeKeyCounts counts;
  // Edges of one type tend to come in runs: the count of the type met last is kept at hand.
  std::uint64_t* run = nullptr;
  // This starting value is never compared, because the null run pointer sends the first live edge
  // into the branch below.
  InternedKey run_type{};
  for (const StableGraph::EdgeSlot& slot : edge_tables().edge_slots()) {
    if (!slot.live()) continue;
    // For edges of types A, A, B, A the map is consulted three times instead of four, giving A 3
    // and B 1. A new entry may move the map's contents, but the pointer is fetched again in the
    // same step, so an outdated one is never used.
    if (run == nullptr || slot.data.conn_type != run_type) {
      run_type = slot.data.conn_type;
      run = &counts[run_type];
    }
    ++*run;
  }
  return counts;
}

}  // namespace ombrel::graph::storage::backend
