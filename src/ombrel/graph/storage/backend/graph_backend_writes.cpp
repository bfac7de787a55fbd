/*
 * Adds, removes and changes nodes, replaces column stores, and supplies the mutable memory and
 * mapped graphs that the backend's writes go through. Those are copied first if another holder
 * shares them, so a write stays private to this backend. Node writes pass down through the
 * recording layers, each noting the change, while the store map calls go straight to the innermost
 * storage. Removing a node folds a fork, whereas adding or changing one works within it.
 */
#include <cassert>
#include <set>

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::storage::backend {

using common::Overloaded;
using datatypes::OmError;
using recording::BeforeSlot;

namespace {

using MemoryHandle = std::shared_ptr<MemoryGraph>;
using MappedHandle = std::shared_ptr<MappedGraph>;

// The copy keeps the statement's journal: a storage shared by a graph copy taken while a
// statement runs would otherwise lose the undo of everything written before the copy.
template <class Graph>
Graph* private_copy(std::shared_ptr<Graph>& handle) {
  // Only this backend's handle moves to the copy, and other holders keep the old graph. Once the
  // handle is no longer shared, later writes happen in place.
  if (storage::detail::shared_elsewhere(handle)) {
    auto copy = std::make_shared<Graph>(handle->clone());
    copy->tables_mut().journal() = handle->tables().journal();
    handle = std::move(copy);
  }
  return handle.get();
}

// The distinct edges of a node, outgoing then incoming, each once.
std::vector<std::uint32_t> incident_edges(const GraphBackend& backend, std::uint32_t node) {
  std::vector<std::uint32_t> edges;
  std::set<std::uint32_t> seen;
  for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
    for (const GraphEdgeRef& edge : backend.edges_directed(node, d)) {
      // A self-loop shows up in both directions: for node 4 with edge 7 to itself and edge 8 to
      // node 5, edge 7 is met twice but listed once.
      if (seen.insert(edge.edge).second) edges.push_back(edge.edge);
    }
  }
  return edges;
}

}  // namespace

bool node_exists(const GraphBackend& backend, std::uint32_t node) { return backend.node_weight(node) != nullptr; }

// Null when the storage is of another kind. The call may clone the whole graph, so it is meant for
// writes and not for reads.
MemoryGraph* GraphBackend::memory_mut() {
  auto* handle = std::get_if<MemoryHandle>(&storage_);
  return handle != nullptr ? private_copy(*handle) : nullptr;
}

MappedGraph* GraphBackend::mapped_mut() {
  auto* handle = std::get_if<MappedHandle>(&storage_);
  return handle != nullptr ? private_copy(*handle) : nullptr;
}

std::expected<std::uint32_t, OmError> GraphBackend::add_node(NodeData node) {
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) {
    // Has to be read before the node is moved into the inner backend.
    const bool holds_map = node.properties.map() != nullptr;
    const auto index = rec->inner_mut().add_node(std::move(node));
    if (!index.has_value()) return index;
    if (holds_map) rec->note_wal_node(*index, true);
    rec->forget_slot(BeforeSlot::node(*index));
    rec->ops.emplace_back(recording::NodeUpsertOp{false, *index, std::nullopt});
    return index;
  }
  if (auto* f = std::get_if<ForkedGraph>(&storage_)) return f->add_node(std::move(node));
  if (auto* d = std::get_if<DiskGraph>(&storage_)) return d->add_node(std::move(node));
  if (MappedGraph* m = mapped_mut()) {
    // A new node has no edges yet, so the type index still holds and only the property index is
    // dropped.
    m->invalidate_property_index();
    return m->tables_mut().add_node(std::move(node));
  }
  return memory_mut()->tables_mut().add_node(std::move(node));
}

std::expected<std::optional<NodeData>, OmError> GraphBackend::remove_node(std::uint32_t node) {
  if (!flatten_fork()) return std::nullopt;
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) {
    rec->note_wal_node(node, false);
    if (rec->journaling) {
      // The node's edges go with it, so their groups are noted while they can still be listed.
      for (const std::uint32_t edge : incident_edges(rec->inner(), node)) rec->note_wal_group(edge);
    }
    // Type, id and image are all read before the removal, after which the record is gone.
    const auto node_type = rec->inner().node_type_of(node);
    auto id = rec->inner().get_node_id(node);
    auto image = rec->take_node_image(node);
    if (!image.has_value()) image = rec->site_image(BeforeSlot::node(node));
    auto removed = rec->inner_mut().remove_node(node);
    if (!removed.has_value() || !removed->has_value() || !node_type.has_value() || !id.has_value()) return removed;
    if (image.has_value()) rec->record_image_site(BeforeSlot::node(node), rec->ops.size());
    rec->ops.emplace_back(recording::NodeRemovedOp{*node_type, std::move(image), std::move(*id)});
    return removed;
  }
  if (auto* d = std::get_if<DiskGraph>(&storage_)) return d->remove_node(node);
  if (MappedGraph* m = mapped_mut()) {
    // Removing a node also takes away its edges, so both indexes would be out of date.
    m->invalidate_type_index();
    m->invalidate_property_index();
    return m->tables_mut().remove_node(node);
  }
  MemoryGraph* memory = memory_mut();
  assert(memory != nullptr && "a fork is folded before a structural write");
  memory->invalidate_peer_counts();
  return memory->tables_mut().remove_node(node);
}

NodeData* GraphBackend::node_weight_mut(std::uint32_t node) {
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) {
    // Recorded before the pointer is handed out, since the caller's changes come later and unseen.
    // A missing node gets no op.
    if (node_exists(rec->inner(), node)) rec->push_node_upsert(node);
    return rec->inner_mut().node_weight_mut(node);
  }
  if (auto* f = std::get_if<ForkedGraph>(&storage_)) {
    // The capture must come before cow_node, whose result the caller is free to overwrite.
    f->capture_node_weight(node);
    return f->cow_node(node);
  }
  if (auto* d = std::get_if<DiskGraph>(&storage_)) return d->node_weight_mut(node);
  if (MappedGraph* m = mapped_mut()) {
    m->invalidate_property_index();
    return m->tables_mut().node_weight_mut(node);
  }
  return memory_mut()->tables_mut().node_weight_mut(node);
}

// To be called after a record has been changed through node_weight_mut, so that the tables note
// its slot; on a fork or a disk graph it does nothing.
void GraphBackend::node_written(std::uint32_t node) {
  if (auto* rec = std::get_if<RecordingGraph>(&storage_)) return rec->inner_mut().node_written(node);
  if (MappedGraph* m = mapped_mut()) return m->tables_mut().graph_mut().note_columnar_slot(node);
  if (MemoryGraph* memory = memory_mut()) memory->tables_mut().graph_mut().note_columnar_slot(node);
}

void GraphBackend::bind_columnar_rows(std::span<const std::uint32_t> nodes, bool drop_id_title) {
  if (MappedGraph* m = std::holds_alternative<MappedHandle>(storage_) ? mapped_mut() : nullptr) {
    m->invalidate_property_index();
    return m->tables_mut().bind_columnar_rows(nodes, drop_id_title);
  }
  if (MemoryGraph* memory = std::holds_alternative<MemoryHandle>(storage_) ? memory_mut() : nullptr) {
    return memory->tables_mut().bind_columnar_rows(nodes, drop_id_title);
  }
  // Recording layers, forks and disk graphs go node by node, so that each change is recorded or
  // captured. The position in the list becomes the row: nodes 12, 30, 7 get rows 0, 1, 2, and 7
  // keeps row 2 even if 30 is missing. The list must therefore be in the store's row order.
  for (std::size_t position = 0; position < nodes.size(); ++position) {
    NodeData* record = node_weight_mut(nodes[position]);
    if (record == nullptr) continue;
    record->properties = PropertyStorage(PropertyStorage::Columnar{static_cast<std::uint32_t>(position)});
    if (drop_id_title) {
      record->id = Value::null();
      record->title = Value::null();
    }
    node_written(nodes[position]);
  }
}

ColumnStoreMap& GraphBackend::store_map_mut() {
  // Recording layers are passed over, so changes to the map leave no op in them.
  GraphBackend& inner = innermost_mut();
  if (auto* f = std::get_if<ForkedGraph>(&inner.storage_)) return f->column_stores_mut();
  if (auto* d = std::get_if<DiskGraph>(&inner.storage_)) return d->column_stores_mut();
  if (MappedGraph* m = inner.mapped_mut()) return m->tables_mut().column_stores_mut();
  return inner.memory_mut()->tables_mut().column_stores_mut();
}

SharedColumnStore GraphBackend::take_column_store(InternedKey node_type) {
  // The entry leaves the map, so reads of this type find no store until install_column_store puts
  // one back.
  auto entry = store_map_mut().extract(node_type);
  return entry.empty() ? nullptr : std::move(entry.mapped());
}

void GraphBackend::install_column_store(InternedKey node_type, SharedColumnStore store) {
  store_map_mut().insert_or_assign(node_type, std::move(store));
}

// Points into the map itself, so it is valid only until that entry is taken out.
SharedColumnStore* GraphBackend::column_store_mut(InternedKey node_type) {
  ColumnStoreMap& map = store_map_mut();
  const auto found = map.find(node_type);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace ombrel::graph::storage::backend
