/*
 * Changes a disk graph by parking edits in pending records and folding them into its stores later.
 * node_weight_mut and edge_weight_mut open a record, the title and property setters edit it, and
 * clear_arenas writes the records back. Adding or removing a node or edge does that write-back
 * first, bulk-loaded edges aside, so that it works on settled stores. A node record holds just the
 * changed properties, with Null standing for a removal, while an edge record holds the full list.
 * prepare_mutation secures the writer lease and working directory that file-writing steps need.
 */
#include <unistd.h>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;
using datatypes::OmError;

namespace {

// The title a store holds for a row; Null when it holds none.
Value stored_title(const ColumnStore& store, std::uint32_t row) { return column_title(store, row).value_or(Value::null()); }

// A Null title counts as a change when the record has a map, since such a record started from the
// stored title; without a map it says nothing. With stored title "A", an empty map and title "A"
// give false, so a record that was opened but not edited causes no clone.
bool record_changes_store(const NodeData& record, const DiskNodeSlot& slot, const ColumnStore& store) {
  if (!slot.alive()) return true;
  const PropertyMap* map = record.properties.map();
  if (map != nullptr && !map->empty()) return true;
  if (map == nullptr && record.title.is_null()) return false;
  return !(record.title == stored_title(store, slot.row));
}

// A node without a list is left alone; a list emptied here stays in the map as an empty vector.
void erase_edge_entries(std::unordered_map<std::uint32_t, std::vector<CsrEdge>>& lists, std::uint32_t node,
                        std::uint32_t edge) {
  const auto found = lists.find(node);
  if (found == lists.end()) return;
  std::erase_if(found->second, [edge](const CsrEdge& entry) { return entry.edge == edge; });
}

// Records a pending change of a change record, replacing an earlier one for the key.
void put_pending(NodeData& record, InternedKey key, Value value) {
  // insert_if_absent keeps an existing value, so the earlier change has to go first.
  record.properties.remove(key);
  record.properties.insert_if_absent(key, std::move(value));
}

}  // namespace

// Can be called before each write: an active lease and an existing workspace are kept. The lineage
// check comes first because detaching clears both and may move root_dir_, on which the steps below
// depend.
std::expected<void, IoError> DiskGraph::prepare_mutation() {
  (void)detach_ended_lineage();
  if (lease_ == nullptr || !lease_->active) {
    auto lease = take_lease(*lineage_, root_dir_);
    if (!lease) return std::unexpected(std::move(lease.error()));
    lease_ = std::move(*lease);
  }
  if (workspace_ == nullptr) {
    // With process id 4242 and workspace id 26 the name is .working-4242-1a, so processes sharing
    // a root get different directories.
    const fs::path dir = root_dir_ / fmt::format(".working-{}-{:x}", ::getpid(), next_workspace_id());
    const fs::path segment = dir / kSegmentDir;
    // workspace_ is set after the directories exist, so a failed attempt is made again by the next
    // call.
    if (auto ok = create_dirs(segment); !ok) return ok;
    workspace_ = std::make_shared<MutationWorkspace>(dir, segment);
  }
  return {};
}

// The new lease is taken before lease_ is overwritten, so a failure leaves the current one in
// place.
std::expected<void, IoError> DiskGraph::hold_lease_on(const fs::path& dir) {
  if (lease_ != nullptr && lease_->active && same_dir(lease_->path, dir)) return {};
  auto lease = take_lease(*lineage_, dir);
  if (!lease) return std::unexpected(std::move(lease.error()));
  lease_ = std::move(*lease);
  return {};
}

// After a true result the graph has neither lease nor workspace, and the caller must obtain new
// ones.
bool DiskGraph::detach_ended_lineage() {
  {
    // The lock ends before lineage_ is replaced below, because that may destroy the mutex it
    // holds.
    const std::lock_guard lock(lineage_->mutex);
    if (!lineage_->ended) return false;
  }
  // The old workspace is kept alive because refresh_persistent_indexes still looks for index files
  // in retired workspaces.
  if (workspace_ != nullptr) retired_workspaces_.push_back(std::move(workspace_));
  workspace_.reset();
  auto root = create_independent_root();
  if (root.has_value()) {
    // The new root takes over the pointer to the previous one, so a graph detached twice still
    // holds both.
    independent_root_ = std::make_shared<IndependentGraphRoot>(*root, std::move(independent_root_));
    root_dir_ = *root;
  }
  lease_.reset();
  lineage_ = std::make_shared<WriterLineage>();
  return true;
}

// Both graphs then share one lease and lineage, so the end of the lineage is seen by both. The
// other graph's workspace is held as retired, while this graph starts without one and gets its own
// from prepare_mutation; the two thus do not write into the same directory.
void DiskGraph::adopt_shared_writer_lineage(const DiskGraph& other) {
  lease_ = other.lease_;
  lineage_ = other.lineage_;
  retired_workspaces_ = other.retired_workspaces_;
  if (other.workspace_ != nullptr) retired_workspaces_.push_back(other.workspace_);
  workspace_.reset();
  independent_root_ = other.independent_root_;
}

// With 100 base slots, index 42 becomes a patch over the base array and index 103 overwrites
// slot_tail_[3]. The slot must already exist: at() throws for an index past the tail.
void DiskGraph::set_node_slot(std::uint32_t i, DiskNodeSlot slot) {
  if (i < node_slots_.len()) {
    patched_slots_.insert_or_assign(i, slot);
  } else {
    slot_tail_.at(i - node_slots_.len()) = slot;
  }
}

// Gives nullptr for a dead node. A pending record with a map is handed out again so that edits add
// up; otherwise a new one starts from the stored id and title with no properties. The pointer must
// not be used after a write-back, which empties mutated_nodes_.
NodeData* DiskGraph::node_weight_mut(std::uint32_t i) {
  const DiskNodeSlot slot = node_slot(i);
  if (!slot.alive()) return nullptr;
  if (const auto found = mutated_nodes_.find(i); found != mutated_nodes_.end() && found->second.properties.map()) {
    return &found->second;
  }
  const InternedKey type{slot.node_type};
  NodeData fresh{Value::null(), Value::null(), type, PropertyStorage()};
  if (find_store(column_stores_, type) != nullptr) {
    fresh.id = store_id(type, slot.row).value_or(Value::null());
    fresh.title = store_title(type, slot.row).value_or(Value::null());
  }
  return &mutated_nodes_.insert_or_assign(i, std::move(fresh)).first->second;
}

// Just the properties go back; a conn_type changed in the record is not stored.
void DiskGraph::write_back_edges() {
  auto edges = std::move(mutated_edges_);
  mutated_edges_.clear();
  for (auto& [edge, record] : edges) {
    const auto pairs = record.properties.pairs();
    edge_properties_.insert(edge, EdgePropertyList(pairs.begin(), pairs.end()));
  }
}

// A refused value does not keep the arenas from being cleared, and the pending records are gone by
// then, so the error is a report and not something to retry.
std::expected<void, OmError> DiskGraph::clear_arenas() {
  write_back_edges();
  auto written = write_back_nodes();
  arenas_->clear_for_write();
  return written;
}

std::expected<void, IoError> DiskGraph::clear_arenas_or_io_error() {
  if (auto written = clear_arenas(); !written) {
    return std::unexpected(io::io_error(io::IoKind::InvalidInput, written.error().message()));
  }
  return {};
}

// Works by node type so that a store is cloned at most once per write-back: 50 edited nodes of two
// types make at most two clones. The finished copy replaces the pointer in column_stores_, and the
// old store stays unchanged for whoever still shares it.
std::expected<void, OmError> DiskGraph::write_back_nodes() {
  std::expected<void, OmError> outcome;
  auto nodes = std::move(mutated_nodes_);
  mutated_nodes_.clear();
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, NodeData*>>> groups;
  const std::uint32_t bound = node_slot_bound();
  for (auto& [index, record] : nodes) {
    if (index < bound) groups[node_slot(index).node_type].emplace_back(index, &record);
  }
  for (auto& [type, records] : groups) {
    const auto found = column_stores_.find(InternedKey{type});
    if (found == column_stores_.end()) continue;
    const bool writes = std::any_of(records.begin(), records.end(), [&](const auto& entry) {
      return record_changes_store(*entry.second, node_slot(entry.first), *found->second);
    });
    if (!writes) continue;
    auto copy = std::make_shared<ColumnStore>(found->second->clone());
    for (auto& [index, record] : records) {
      const DiskNodeSlot slot = node_slot(index);
      if (!slot.alive()) {
        // A dead slot still names its row, as remove_node clears just the flags; the record's own
        // values are ignored.
        copy->set_row_removed(slot.row, true);
        continue;
      }
      const PropertyMap* map = record->properties.map();
      if (map == nullptr && record->title.is_null()) continue;
      if (!(record->title == stored_title(*copy, slot.row))) (void)copy->set_title(slot.row, record->title);
      if (map == nullptr) continue;
      for (const auto& [key, value] : *map) {
        // A refused value (a key past the type's last column) is not written; every other
        // change is, and the first refusal is the outcome.
        if (auto set = copy->set(slot.row, key, value); !set && outcome) outcome = std::unexpected(std::move(set.error()));
      }
    }
    found->second = std::move(copy);
  }
  return outcome;
}

// The row must already be filled in the type's column store, since the record supplies just its
// type and row number. Writing back before a slot is chosen keeps an older pending record from
// landing on the new node when an index is reused.
std::expected<std::uint32_t, OmError> DiskGraph::add_node(NodeData node) {
  const auto row = node.properties.columnar_row();
  if (!row.has_value()) {
    return std::unexpected(OmError(OmError::Internal{
        "a disk graph stores a node's properties in its type's column store; a node holding its own map is refused",
        "DiskGraph::add_node"}));
  }
  if (auto written = clear_arenas(); !written) return std::unexpected(std::move(written.error()));
  const DiskNodeSlot slot{node.node_type.value, *row, DiskNodeSlot::kAlive};
  std::uint32_t index;
  if (!free_node_slots_.empty()) {
    // The slot freed last is reused first: after removing nodes 4 and then 9, the next node gets
    // 9.
    index = free_node_slots_.back();
    free_node_slots_.pop_back();
    set_node_slot(index, slot);
  } else {
    // The bound is read before push_back, since the new slot takes that index.
    index = node_slot_bound();
    slot_tail_.push_back(slot);
  }
  ++node_count_;
  note_index_creation(index, node.node_type);
  return index;
}

// The record is built after the write-back, so it includes pending changes, and before the slot is
// marked dead. An absent node gives nullopt.
std::expected<std::optional<NodeData>, OmError> DiskGraph::remove_node(std::uint32_t i) {
  if (auto written = clear_arenas(); !written) return std::unexpected(std::move(written.error()));
  auto record = materialize_node_data(i);
  if (!record.has_value()) return std::nullopt;
  DiskNodeSlot slot = node_slot(i);
  slot.flags = 0;
  set_node_slot(i, slot);
  --node_count_;
  free_node_slots_.push_back(i);
  has_tombstones_ = true;
  // A set, because a self-loop stands in both directions: edge 7 from a node to itself must lower
  // edge_count_ by one, not two. Collecting first also leaves the overflow lists unchanged while
  // they are walked.
  std::unordered_set<std::uint32_t> edges;
  for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
    for (const auto part : {csr_run(i, d, std::nullopt).entries, overflow_list(i, d)}) {
      for (const CsrEdge& entry : part) {
        if (entry_live(entry)) edges.insert(entry.edge);
      }
    }
  }
  for (const std::uint32_t e : edges) {
    drop_overflow_entries(e, edge_endpoint(e));
    // Entries in the CSR runs are not erased, so the edge needs a tombstone besides the overflow
    // cleanup.
    tombstones_.insert(e);
    edge_properties_.remove(e);
    --edge_count_;
    free_edge_slots_.push_back(e);
  }
  csr_sorted_by_type_ = false;
  note_index_write(i, std::nullopt);
  return record;
}

// Looks in just the two lists add_edge filled, so the endpoints must be those the edge was added
// with.
void DiskGraph::drop_overflow_entries(std::uint32_t edge, const EdgeEndpoints& ends) {
  erase_edge_entries(overflow_out_, ends.source, edge);
  erase_edge_entries(overflow_in_, ends.target, edge);
}

// Neither endpoint is checked, so the caller must pass existing nodes. The counters move last, so
// a failed call uses up no index.
std::expected<std::uint32_t, OmError> DiskGraph::add_edge(std::uint32_t source, std::uint32_t target, EdgeData edge) {
  if (next_edge_idx_ == kNone) {
    return std::unexpected(OmError(OmError::Internal{"the edge index space is used up", "DiskGraph::add_edge"}));
  }
  const std::uint32_t index = next_edge_idx_;
  const auto pairs = edge.properties.pairs();
  // In bulk mode the edge waits in pending_edges_ without overflow entries, though its properties
  // are stored under the new index at once.
  if (deferred_bulk_) {
    if (auto ok = pending_edges_.try_push(PendingEdge{source, target, edge.conn_type.value}); !ok) {
      return std::unexpected(OmError(OmError::FileIo{std::move(ok.error())}));
    }
  } else {
    if (auto written = clear_arenas(); !written) return std::unexpected(std::move(written.error()));
    endpoint_tail_.push_back(EdgeEndpoints{source, target, edge.conn_type.value});
    // An entry names the node at the other end: edge 9 from node 2 to node 5 puts {5, 9} in list 2
    // of overflow_out_ and {2, 9} in list 5 of overflow_in_.
    overflow_out_[source].push_back(CsrEdge{target, index});
    overflow_in_[target].push_back(CsrEdge{source, index});
  }
  if (!pairs.empty()) edge_properties_.insert(index, EdgePropertyList(pairs.begin(), pairs.end()));
  ++next_edge_idx_;
  ++edge_count_;
  return index;
}

// Property edits still pending are in the returned record because of the write-back, and the
// stored list is read before it is removed. An edge that is not live gives nullopt, so a second
// removal changes no count.
std::expected<std::optional<EdgeData>, OmError> DiskGraph::remove_edge(std::uint32_t e) {
  if (auto written = clear_arenas(); !written) return std::unexpected(std::move(written.error()));
  if (!edge_live(e)) return std::nullopt;
  const EdgeEndpoints ends = edge_endpoint(e);
  EdgeData removed{InternedKey{ends.conn_type}, {}};
  if (auto list = edge_properties_.get(e)) removed.properties = dir_graph::EdgeProperties(std::move(*list));
  edge_properties_.remove(e);
  drop_overflow_entries(e, ends);
  tombstones_.insert(e);
  --edge_count_;
  free_edge_slots_.push_back(e);
  has_tombstones_ = true;
  csr_sorted_by_type_ = false;
  return removed;
}

// Stored properties are loaded when the record is first made; later calls return the same record
// and keep its edits.
EdgeData* DiskGraph::edge_weight_mut(std::uint32_t e) {
  if (!edge_live(e)) return nullptr;
  auto [entry, inserted] = mutated_edges_.try_emplace(e);
  if (inserted) {
    entry->second.conn_type = InternedKey{edge_endpoint(e).conn_type};
    if (auto list = edge_properties_.get(e)) entry->second.properties = dir_graph::EdgeProperties(std::move(*list));
  }
  return &entry->second;
}

// Reports at edit time, before the value reaches a store, so an index turns stale as soon as a
// change is pending.
void DiskGraph::note_written(std::uint32_t i) {
  if (const auto type = node_type_of(i)) note_index_write(i, type);
}

void DiskGraph::set_node_title(std::uint32_t i, Value title) {
  if (NodeData* record = node_weight_mut(i)) {
    record->title = std::move(title);
    note_written(i);
  }
}

// Success means that the change is pending: the key is not checked here, and a refusal comes out
// of a later clear_arenas. A dead node also gives success, with nothing recorded.
std::expected<void, OmError> DiskGraph::set_node_property(std::uint32_t i, InternedKey key, Value value) {
  if (NodeData* record = node_weight_mut(i)) {
    put_pending(*record, key, std::move(value));
    note_written(i);
  }
  return {};
}

// A pending change is looked at before the stored value because it is newer; a stored Null counts
// as absent too. map() can be dereferenced since node_weight_mut hands out records that have one.
std::expected<void, OmError> DiskGraph::set_node_property_if_absent(std::uint32_t i, InternedKey key, Value value) {
  NodeData* record = node_weight_mut(i);
  if (record == nullptr) return {};
  const PropertyMap& pending = *record->properties.map();
  if (const auto found = pending.find(key); found != pending.end()) {
    // A pending Null is a removal: the key counts as absent.
    if (found->second.is_null()) {
      put_pending(*record, key, std::move(value));
      note_written(i);
    }
    return {};
  }
  if (const auto stored = get_node_property(i, key); stored.has_value() && !stored->is_null()) return {};
  put_pending(*record, key, std::move(value));
  note_written(i);
  return {};
}

// Returns the value that was in force. Pending 5 gives 5, no pending change over a stored 3 gives
// 3, and a key found in neither place gives nullopt and records nothing.
std::expected<std::optional<Value>, OmError> DiskGraph::remove_node_property(std::uint32_t i, InternedKey key) {
  NodeData* record = node_weight_mut(i);
  if (record == nullptr) return std::nullopt;
  const std::optional<Value> pending = record->properties.remove(key);
  std::optional<Value> previous = pending.has_value() ? pending : get_node_property(i, key);
  // A pending Null is an earlier removal: it stays, and nothing more is removed.
  if (previous.has_value() && previous->is_null()) previous.reset();
  if (pending.has_value() || previous.has_value()) {
    // The Null has to be put in, even after a pending value was taken out, or the stored value
    // would show again.
    put_pending(*record, key, Value::null());
    note_written(i);
  }
  return previous;
}

// Stored keys are set to Null first and the new pairs laid over them: stored {a: 1, b: 2} with
// pairs {b: 3} gives {a: Null, b: 3}. For a key given twice the last value wins. Earlier pending
// property changes are dropped, while the title stays.
std::expected<void, OmError> DiskGraph::replace_node_properties(std::uint32_t i, std::vector<KeyValue> pairs) {
  NodeData* record = node_weight_mut(i);
  if (record == nullptr) return {};
  const DiskNodeSlot slot = node_slot(i);
  PropertyMap replaced;
  if (const ColumnStore* store = find_store(column_stores_, InternedKey{slot.node_type})) {
    std::vector<KeyValue> stored;
    store->row_properties_into(slot.row, stored);
    for (auto& [key, value] : stored) replaced.insert_or_assign(key, Value::null());
  }
  for (auto& [key, value] : pairs) replaced.insert_or_assign(key, std::move(value));
  record->properties.replace_all(std::vector<KeyValue>(replaced.begin(), replaced.end()));
  note_written(i);
  return {};
}

}  // namespace ombrel::graph::storage::disk
