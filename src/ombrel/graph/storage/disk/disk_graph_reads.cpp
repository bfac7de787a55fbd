/*
 * Answers reads on a disk graph by joining the arrays of the last build with the changes made
 * since. A node read goes from its slot to a row in the column store of its type, with pending
 * records laid over that row. An adjacency read takes a node's run from the CSR arrays, then its
 * overflow list, and drops entries that are no longer live. Type filters use binary search where
 * the run is sorted by type, and otherwise look up each entry's endpoints. Whole-graph reads walk
 * the endpoint table or the connection type index instead, and DiskEdges at the end yields the
 * same adjacency lazily.
 */
#include <sys/mman.h>

#include <algorithm>
#include <chrono>

#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::storage::disk {

namespace {

// The largest 64-bit value, so an entry without a usable type sorts behind the real types in the
// binary searches of csr_run.
constexpr std::uint64_t kNoType = ~std::uint64_t{0};
const InternedKey kIdKey = InternedKey::from_name("id");
const InternedKey kTitleKey = InternedKey::from_name("title");

// The part of [lo, hi) that lies inside an array of `len` entries: damaged offsets are never
// read past.
std::pair<std::size_t, std::size_t> clamp_run(std::uint64_t lo, std::uint64_t hi, std::size_t len) {
  // The end is clamped first and the start is then clamped to that end, so the pair is ordered
  // even when the offsets are not. With 12 entries, [8, 20) gives {8, 12}, [15, 20) gives {12,
  // 12}, and the reversed [9, 4) gives {4, 4}. The comparison is done in 64 bits, before anything
  // is narrowed to size_t.
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(hi, len));
  const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(lo, end));
  return {begin, end};
}

}  // namespace

// Slots come from three places: the base array, patches over that base, and a tail for indexes
// past its end. With a base of 100 slots, index 103 reads slot_tail_[3]. An index past the tail
// yields a default slot rather than an out-of-range read, so callers test alive() before using the
// row. Patches are consulted for base indexes only.
DiskNodeSlot DiskGraph::node_slot(std::uint32_t i) const {
  const std::size_t base = node_slots_.len();
  if (i >= base) {
    const std::size_t tail = i - base;
    return tail < slot_tail_.size() ? slot_tail_[tail] : DiskNodeSlot{};
  }
  if (!patched_slots_.empty()) {
    if (const auto found = patched_slots_.find(i); found != patched_slots_.end()) return found->second;
  }
  return node_slots_.as_slice()[i];
}

std::optional<InternedKey> DiskGraph::node_type_of(std::uint32_t i) const {
  const DiskNodeSlot slot = node_slot(i);
  if (!slot.alive()) return std::nullopt;
  return InternedKey{slot.node_type};
}

std::optional<Value> DiskGraph::store_id(InternedKey node_type, std::uint32_t row) const {
  const ColumnStore* store = find_store(column_stores_, node_type);
  return store == nullptr ? std::nullopt : column_id(*store, row);
}

std::optional<Value> DiskGraph::store_title(InternedKey node_type, std::uint32_t row) const {
  const ColumnStore* store = find_store(column_stores_, node_type);
  return store == nullptr ? std::nullopt : column_title(*store, row);
}

// Returns a record only when its properties carry a map; any other entry in mutated_nodes_ is
// treated as no change, and the stored row is read. Callers rely on this and dereference
// properties.map() without a test. The pointer refers into mutated_nodes_ and must not outlive
// that entry.
const NodeData* DiskGraph::pending_record(std::uint32_t i) const {
  if (mutated_nodes_.empty()) return nullptr;
  const auto found = mutated_nodes_.find(i);
  if (found == mutated_nodes_.end() || found->second.properties.map() == nullptr) return nullptr;
  return &found->second;
}

// Has three outcomes that callers must keep apart: nullptr means the key was not changed, a Null
// value means it was removed, and any other value replaces the stored one.
const Value* DiskGraph::pending_change(std::uint32_t i, InternedKey key) const {
  const NodeData* pending = pending_record(i);
  if (pending == nullptr) return nullptr;
  const auto found = pending->properties.map()->find(key);
  return found == pending->properties.map()->end() ? nullptr : &found->second;
}

// The stored row's properties with the pending changes over them (a pending Null removes).
NodeData DiskGraph::merged_record(const NodeData& pending, const DiskNodeSlot& slot) const {
  // Stored {a: 1, b: 2} with pending {b: Null, c: 3} becomes {a: 1, c: 3}. When the type has no
  // column store the merge starts from nothing, so the result holds just the pending values that
  // are not Null. Id, title and type are taken from the pending record, not from the row.
  std::vector<KeyValue> stored;
  if (const ColumnStore* store = find_store(column_stores_, InternedKey{slot.node_type})) {
    store->row_properties_into(slot.row, stored);
  }
  PropertyMap merged(stored.begin(), stored.end());
  for (const auto& [key, value] : *pending.properties.map()) {
    if (value.is_null()) {
      merged.erase(key);
    } else {
      merged.insert_or_assign(key, value);
    }
  }
  return NodeData{pending.id, pending.title, pending.node_type, PropertyStorage(std::move(merged))};
}

// Liveness is tested before the pending record, so a change record left for a dead node is not
// returned. An unchanged node gets a Columnar handle naming its row instead of a copy of its
// properties; a changed one gets a full merged map. A type without a store still yields a record,
// with Null id and title.
std::optional<NodeData> DiskGraph::materialize_node_data(std::uint32_t i) const {
  const DiskNodeSlot slot = node_slot(i);
  if (!slot.alive()) return std::nullopt;
  if (const NodeData* pending = pending_record(i)) return merged_record(*pending, slot);
  const InternedKey type{slot.node_type};
  if (find_store(column_stores_, type) == nullptr) return NodeData{Value::null(), Value::null(), type, PropertyStorage()};
  return NodeData{store_id(type, slot.row).value_or(Value::null()), store_title(type, slot.row).value_or(Value::null()),
                  type, PropertyStorage(PropertyStorage::Columnar{slot.row})};
}

const NodeData* DiskGraph::node_weight(std::uint32_t i) const {
  auto record = materialize_node_data(i);
  if (!record.has_value()) return nullptr;
  // The record is moved into arenas_ so that the pointer outlives this call. Each call pushes a
  // new record, even for the same node, so repeated calls grow the arena and return different
  // addresses.
  return &arenas_->push_node(std::move(*record));
}

std::optional<Value> DiskGraph::get_node_property(std::uint32_t i, InternedKey key) const {
  const DiskNodeSlot slot = node_slot(i);
  if (!slot.alive()) return std::nullopt;
  const InternedKey type{slot.node_type};
  const ColumnStore* store = find_store(column_stores_, type);
  if (store == nullptr) return std::nullopt;
  // A pending change decides the read: a value, or (Null) a removal.
  if (const Value* change = pending_change(i, key)) {
    // A pending Null must not fall back to the column, which still holds the removed value; that
    // is why the column is read only in the else branch. After a removal, control goes on to the
    // id and title fallbacks below.
    if (!change->is_null()) return *change;
  } else if (auto value = store->get_cow(slot.row, key)) {
    return value;
  }
  // Reached when neither a pending value nor a property column supplied the key. The names id and
  // title then resolve to the node's own identity fields, so a real property with one of those
  // names takes precedence over them.
  if (key == kIdKey) return store_id(type, slot.row);
  if (key == kTitleKey) return get_node_title(i);
  return std::nullopt;
}

std::optional<Value> DiskGraph::get_node_id(std::uint32_t i) const {
  const DiskNodeSlot slot = node_slot(i);
  if (!slot.alive()) return std::nullopt;
  return store_id(InternedKey{slot.node_type}, slot.row);
}

std::optional<Value> DiskGraph::get_node_title(std::uint32_t i) const {
  const DiskNodeSlot slot = node_slot(i);
  if (!slot.alive()) return std::nullopt;
  // A change record carries the node's whole current title.
  if (const NodeData* pending = pending_record(i)) {
    // A Null title in the record means the node has no title now, so the stored title is
    // deliberately not used as a fallback.
    return pending->title.is_null() ? std::nullopt : std::optional<Value>(pending->title);
  }
  return store_title(InternedKey{slot.node_type}, slot.row);
}

std::vector<EdgeKeyTriple> DiskGraph::edge_endpoint_keys() const {
  std::vector<EdgeKeyTriple> keys;
  // The scan stops at the smaller of the indexes handed out and the endpoints that can be read, so
  // neither bound is overrun. Keys come out in edge index order, and parallel edges each keep
  // their own triple.
  const std::uint32_t end = std::min(next_edge_idx_, edge_bound());
  keys.reserve(static_cast<std::size_t>(edge_count_));
  for (std::uint32_t e = 0; e < end; ++e) {
    const EdgeEndpoints ends = edge_endpoint(e);
    if (ends.live()) keys.emplace_back(ends.source, ends.target, InternedKey{ends.conn_type});
  }
  return keys;
}

EdgeTypeKeyCounts DiskGraph::edge_counts_by_type() const {
  EdgeTypeKeyCounts counts;
  const std::uint32_t end = std::min(next_edge_idx_, edge_bound());
  for (std::uint32_t e = 0; e < end; ++e) {
    const EdgeEndpoints ends = edge_endpoint(e);
    if (ends.live()) ++counts[InternedKey{ends.conn_type}];
  }
  return counts;
}

// Does not test whether the edge is live, so the caller must pass an index that is. The returned
// reference points into arenas_, where each call adds another record.
const EdgeData& DiskGraph::materialize_edge(std::uint32_t e) const {
  const EdgeEndpoints ends = edge_endpoint(e);
  EdgeData record{InternedKey{ends.conn_type}, {}};
  // The properties of a changed edge replace the stored list as a whole; nothing is merged with
  // it. The stored list is looked up only for an edge that has no change entry.
  if (const auto changed = mutated_edges_.find(e); changed != mutated_edges_.end()) {
    record.properties = changed->second.properties;
  } else if (edge_properties_.may_hold_properties()) {
    if (auto list = edge_properties_.get(e)) record.properties = dir_graph::EdgeProperties(std::move(*list));
  }
  return arenas_->push_edge(std::move(record));
}

// Finds the node's slice of the CSR and, where possible, cuts it down to one type. The second
// field of the result tells callers whether that cut was made: when it is false and a filter was
// given, they must check the type of each entry themselves. Overflow entries are not part of the
// run.
DiskGraph::Run DiskGraph::csr_run(std::uint32_t node, Direction direction, std::optional<InternedKey> filter) const {
  const bool out = direction == Direction::Outgoing;
  const auto offsets = (out ? out_offsets_ : in_offsets_).as_slice();
  const auto entries = (out ? out_edges_ : in_edges_).as_slice();
  // Node n needs offsets n and n + 1, so a node added after the last build has no run and gets an
  // empty one. Widening before the addition keeps the largest 32-bit index from wrapping to zero.
  if (static_cast<std::size_t>(node) + 1 >= offsets.size()) return {};
  const auto [lo, hi] = clamp_run(offsets[node], offsets[node + 1], entries.size());
  std::span<const CsrEdge> run = entries.subspan(lo, hi - lo);
  if (!filter.has_value() || !csr_sorted_by_type_) return {run, false};
  const auto key = [this](const CsrEdge& entry) {
    // The bound is tested before the endpoint lookup, so a damaged edge index becomes kNoType
    // instead of a read outside the table.
    if (entry.edge == kNone || entry.edge >= edge_bound()) return kNoType;
    const EdgeEndpoints ends = edge_endpoint(entry.edge);
    return ends.live() ? ends.conn_type : kNoType;
  };
  const std::uint64_t t = filter->value;
  // Both searches need the run ordered by this key. For types 3, 3, 5, 5, 5, 9 and filter 5, the
  // first search stops at position 2 and the second at 5, which leaves three entries. Filter 4
  // stops both at 2 and gives an empty run that still counts as narrowed.
  const auto first = std::partition_point(run.begin(), run.end(), [&](const CsrEdge& e) { return key(e) < t; });
  const auto last = std::partition_point(first, run.end(), [&](const CsrEdge& e) { return key(e) <= t; });
  return {std::span<const CsrEdge>(first, last), true};
}

// The span views the vector inside the map without copying it, so it is valid only while that list
// is neither changed nor removed.
std::span<const CsrEdge> DiskGraph::overflow_list(std::uint32_t node, Direction direction) const {
  const auto& lists = direction == Direction::Outgoing ? overflow_out_ : overflow_in_;
  if (lists.empty()) return {};
  const auto found = lists.find(node);
  return found == lists.end() ? std::span<const CsrEdge>() : std::span<const CsrEdge>(found->second);
}

DiskEdges DiskGraph::edges_directed_filtered_iter(std::uint32_t node, Direction direction,
                                                  std::optional<InternedKey> filter) const {
  // The iterator holds views of the run and the overflow list plus a reference to this graph. The
  // graph must therefore outlive it, and the lists must not change while it is in use.
  const Run run = csr_run(node, direction, filter);
  return DiskEdges(*this, node, direction, filter, run.entries, filter.has_value() && !run.narrowed,
                   overflow_list(node, direction));
}

std::vector<std::uint32_t> DiskGraph::neighbors(std::uint32_t node, Direction direction) const {
  const Run run = csr_run(node, direction, std::nullopt);
  const auto overflow = overflow_list(node, direction);
  std::vector<std::uint32_t> peers;
  peers.reserve(run.entries.size() + overflow.size());
  // CSR entries come before overflow entries. A peer is listed once per live edge, so two parallel
  // edges give the same peer twice.
  for (const auto part : {run.entries, overflow}) {
    for (const CsrEdge& entry : part) {
      if (entry_live(entry)) peers.push_back(entry.peer);
    }
  }
  return peers;
}

std::vector<std::uint32_t> DiskGraph::neighbors_undirected(std::uint32_t node) const {
  // The two directions are appended without removing duplicates, so a peer joined by an edge each
  // way appears twice.
  std::vector<std::uint32_t> peers = neighbors(node, Direction::Outgoing);
  const std::vector<std::uint32_t> incoming = neighbors(node, Direction::Incoming);
  peers.insert(peers.end(), incoming.begin(), incoming.end());
  return peers;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> DiskGraph::peers_filtered(std::uint32_t node,
                                                                              Direction direction,
                                                                              std::optional<InternedKey> filter) const {
  const Run run = csr_run(node, direction, filter);
  const auto overflow = overflow_list(node, direction);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(run.entries.size() + overflow.size());
  // Liveness is checked first, so endpoints are looked up only for entries that passed it. The
  // type test is chosen per part: a narrowed run needs none, whereas overflow lists are not sorted
  // by type and need it whenever a filter is given.
  const auto keep = [&](const CsrEdge& entry, bool check_type) {
    if (!entry_live(entry)) return;
    if (check_type && edge_endpoint(entry.edge).conn_type != filter->value) return;
    pairs.emplace_back(entry.peer, entry.edge);
  };
  for (const CsrEdge& entry : run.entries) keep(entry, filter.has_value() && !run.narrowed);
  for (const CsrEdge& entry : overflow) keep(entry, filter.has_value());
  return pairs;
}

// Returns false only when the visitor asked to stop; a source with no run or no match returns true
// so that an outer loop carries on. It covers the CSR alone, and callers that need overflow edges
// walk them separately.
bool DiskGraph::visit_csr_source_of_conn_type(std::uint32_t source, InternedKey conn_type,
                                              const CsrVisitor& visitor) const {
  if (static_cast<std::size_t>(source) + 1 >= out_offsets_.len()) return true;
  const Run run = csr_run(source, Direction::Outgoing, conn_type);
  for (const CsrEdge& entry : run.entries) {
    if (entry.edge == kNone) continue;
    // A narrowed run needs no further test here, because csr_run has already given out-of-range
    // entries a key that differs from an ordinary type.
    if (!run.narrowed && (entry.edge >= edge_bound() || edge_endpoint(entry.edge).conn_type != conn_type.value)) continue;
    if (!visitor(source, entry.peer, entry.edge)) return false;
  }
  return true;
}

std::optional<std::vector<std::uint32_t>> DiskGraph::sources_for_conn_type_bounded(InternedKey conn_type, bool bounded,
                                                                                   std::size_t limit) const {
  // No value means that the index cannot answer, which is different from an empty list. Without an
  // index the call can still answer when the CSR holds no edges and overflow has some, since the
  // overflow lists are then the whole adjacency.
  if (conn_type_index_types_.empty() && (overflow_out_.empty() || !out_edges_.empty())) return std::nullopt;
  std::vector<std::uint32_t> sources;
  const auto types = conn_type_index_types_.as_slice();
  const auto found = std::lower_bound(types.begin(), types.end(), conn_type.value);
  if (found != types.end() && *found == conn_type.value) {
    const std::size_t k = static_cast<std::size_t>(found - types.begin());
    const auto all = conn_type_index_sources_.as_slice();
    // Offsets k and k + 1 enclose the sources of type k. With types 3, 7, 9 and offsets 0, 4, 6,
    // 11, type 7 has k = 1 and its sources are entries 4 and 5.
    const auto [lo, hi] = clamp_run(conn_type_index_offsets_.get(k), conn_type_index_offsets_.get(k + 1), all.size());
    // The index describes the CSR of the last build: after a removal a listed source is kept
    // only while it still has a live edge of the type.
    const auto has_live_edge = [&](std::uint32_t source) {
      // The visitor stops at the first match, so the visit returns false exactly when a matching
      // edge was found, and the negation turns that into true. One hit is enough, which keeps the
      // check short for sources with many edges.
      return !visit_csr_source_of_conn_type(source, conn_type, [](std::uint32_t, std::uint32_t, std::uint32_t) {
        return false;
      });
    };
    for (std::size_t i = lo; i < hi && (!bounded || sources.size() < limit); ++i) {
      if (!has_tombstones_ || has_live_edge(all[i])) sources.push_back(all[i]);
    }
  }
  for (const auto& [node, list] : overflow_out_) {
    const bool has_type = std::any_of(list.begin(), list.end(), [&](const CsrEdge& entry) {
      return entry.edge != kNone && entry.edge < edge_bound() && edge_endpoint(entry.edge).conn_type == conn_type.value;
    });
    if (has_type) sources.push_back(node);
  }
  // A source may be in both the index and the overflow map, and the map's order is not that of the
  // index. Sorting first is required because unique removes only adjacent duplicates. Without
  // overflow the index order is kept as it is.
  if (!overflow_out_.empty()) {
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  }
  return sources;
}

CountResult DiskGraph::count_edges_filtered_impl(std::uint32_t node, Direction direction,
                                                 std::optional<InternedKey> conn_type,
                                                 std::optional<InternedKey> peer_type, const Deadline& deadline,
                                                 bool exclude_self_loops) const {
  const Run run = csr_run(node, direction, conn_type);
  const auto overflow = overflow_list(node, direction);
  const auto of_type = [&](const CsrEdge& entry) {
    return entry.edge < edge_bound() && edge_endpoint(entry.edge).conn_type == conn_type->value;
  };
  // When no entry needs a test of its own, the length of the run is the answer. An unfiltered run
  // of 40 with 3 overflow entries gives 43; a narrowed run of 12 with one matching overflow entry
  // gives 13. Tombstones, a peer type or the self-loop rule force the entry-by-entry count below.
  if (!exclude_self_loops && !peer_type.has_value() && !has_tombstones_ && (!conn_type.has_value() || run.narrowed)) {
    std::uint64_t n = run.entries.size();
    if (!conn_type.has_value()) return n + overflow.size();
    for (const CsrEdge& entry : overflow) n += entry.edge != kNone && of_type(entry) ? 1 : 0;
    return n;
  }
  const std::uint32_t bound = node_slot_bound();
  const auto counts = [&](const CsrEdge& entry, bool check_type) {
    // The cheap tests on the entry come before the lookups of its endpoints and of the peer's
    // slot. of_type dereferences conn_type, so check_type may be true only when a connection type
    // was given.
    if (entry.edge == kNone) return false;
    if (has_tombstones_ && !entry_live(entry)) return false;
    if (exclude_self_loops && entry.peer == node) return false;
    if (check_type && !of_type(entry)) return false;
    if (peer_type.has_value()) {
      if (entry.peer >= bound) return false;
      const DiskNodeSlot slot = node_slot(entry.peer);
      if (!slot.alive() || slot.node_type != peer_type->value) return false;
    }
    return true;
  };
  std::uint64_t n = 0;
  for (const auto& [part, check_type] : {std::pair{run.entries, conn_type.has_value() && !run.narrowed},
                                         std::pair{overflow, conn_type.has_value()}}) {
    std::uint64_t position = 0;
    for (const CsrEdge& entry : part) {
      // A timeout returns an error and drops the partial count, so a caller cannot mistake it for
      // a total.
      if (deadline_passed(deadline, position++)) return std::unexpected(std::string(kQueryTimedOut));
      if (counts(entry, check_type)) ++n;
    }
  }
  return n;
}

std::expected<PeerCounts, std::string> DiskGraph::count_edges_grouped_by_peer(InternedKey conn_type,
                                                                              Direction direction,
                                                                              const Deadline& deadline) const {
  const std::uint32_t end = std::min(next_edge_idx_, edge_bound());
  const auto advise = [this](int advice) {
    if (edge_endpoints_.is_mapped()) advise_pages(edge_endpoints_.as_raw_bytes(), advice);
  };
  // The whole endpoint table is read in index order, so the kernel is told to read ahead. On both
  // ways out the pages are released again, so that one large scan does not keep the table
  // resident. Arrays that are not mapped get no advice.
  advise(MADV_SEQUENTIAL);
  PeerCounts counts;
  for (std::uint32_t e = 0; e < end; ++e) {
    if (deadline_passed(deadline, e)) {
      advise(MADV_DONTNEED);
      return std::unexpected(std::string(kQueryTimedOut));
    }
    const EdgeEndpoints ends = edge_endpoint(e);
    if (!ends.live() || ends.conn_type != conn_type.value) continue;
    // Grouping is by the far end of the edge: the target for outgoing, the source for incoming.
    ++counts[direction == Direction::Outgoing ? ends.target : ends.source];
  }
  advise(MADV_DONTNEED);
  return counts;
}

std::optional<PeerCounts> DiskGraph::lookup_peer_counts(InternedKey conn_type) const {
  // The stored counts come from a build and include neither overflow edges nor removals, so either
  // one makes them unusable. No value is also returned for a type missing from the table, and the
  // caller has to count in another way.
  if (!overflow_out_.empty() || has_tombstones_) return std::nullopt;
  const auto types = peer_count_types_.as_slice();
  const auto found = std::lower_bound(types.begin(), types.end(), conn_type.value);
  if (found == types.end() || *found != conn_type.value) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(found - types.begin());
  const auto entries = peer_count_entries_.as_slice();
  // Offsets count pairs while the array holds single numbers, so they are doubled: offsets 3 and 5
  // cover entries 6 to 9, that is, two pairs of peer and count. Masking the length to an even
  // number, such as 11 to 10, keeps entries[i + 1] inside the array.
  const auto [lo, hi] =
      clamp_run(2 * peer_count_offsets_.get(k), 2 * peer_count_offsets_.get(k + 1), entries.size() & ~std::size_t{1});
  PeerCounts counts;
  for (std::size_t i = lo; i < hi; i += 2) counts[entries[i]] = entries[i + 1];
  return counts;
}

void DiskGraph::for_each_edge_of_conn_type(InternedKey conn_type, const EndpointEdgeVisitor& visitor) const {
  const auto visit_edge = [&](std::uint32_t source, std::uint32_t target, std::uint32_t edge) {
    return visitor(source, target, edge_properties_.get(edge).value_or(EdgePropertyList{}));
  };
  // With an index only the listed sources are visited, and a type missing from it has no CSR edges
  // to visit. Without one, every source in the CSR is tried. A stop from the visitor returns from
  // the whole method, so the overflow pass is skipped as well.
  if (!conn_type_index_types_.empty()) {
    const auto types = conn_type_index_types_.as_slice();
    const auto found = std::lower_bound(types.begin(), types.end(), conn_type.value);
    if (found != types.end() && *found == conn_type.value) {
      const std::size_t k = static_cast<std::size_t>(found - types.begin());
      const auto all = conn_type_index_sources_.as_slice();
      const auto [lo, hi] = clamp_run(conn_type_index_offsets_.get(k), conn_type_index_offsets_.get(k + 1), all.size());
      for (std::size_t i = lo; i < hi; ++i) {
        if (!visit_csr_source_of_conn_type(all[i], conn_type, visit_edge)) return;
      }
    }
  } else {
    // The offsets hold one more entry than there are sources; the zero test keeps an empty array
    // from wrapping to a huge count.
    const std::size_t sources = out_offsets_.len() == 0 ? 0 : out_offsets_.len() - 1;
    for (std::size_t s = 0; s < sources; ++s) {
      if (!visit_csr_source_of_conn_type(static_cast<std::uint32_t>(s), conn_type, visit_edge)) return;
    }
  }
  for (const auto& [node, list] : overflow_out_) {
    for (const CsrEdge& entry : list) {
      if (entry.edge == kNone || entry.edge >= edge_bound()) continue;
      if (edge_endpoint(entry.edge).conn_type != conn_type.value) continue;
      if (!visit_edge(node, entry.peer, entry.edge)) return;
    }
  }
}

std::expected<void, std::string> DiskGraph::scan_edges_of_conn_type_linear(
    InternedKey conn_type,
    const std::function<std::expected<void, std::string>(std::uint32_t, std::uint32_t)>& visitor) const {
  const std::uint32_t end = std::min(next_edge_idx_, edge_bound());
  for (std::uint32_t e = 0; e < end; ++e) {
    const EdgeEndpoints ends = edge_endpoint(e);
    if (!ends.live() || ends.conn_type != conn_type.value) continue;
    // The first error from the visitor ends the scan and is handed back unchanged.
    if (auto ok = visitor(ends.source, ends.target); !ok) return ok;
  }
  return {};
}

void DiskGraph::prefetch_hot_regions() const {
  // Only the offset arrays are requested, as each adjacency read starts there; the much larger
  // edge arrays are left to load on demand.
  for (const MmapOrVec<std::uint64_t>* offsets : {&out_offsets_, &in_offsets_}) {
    if (offsets->is_mapped()) advise_pages(offsets->as_raw_bytes(), MADV_WILLNEED);
  }
}

}  // namespace ombrel::graph::storage::disk

namespace ombrel::graph::storage {

using disk::CsrEdge;
using disk::kNone;

// Turns one adjacency entry into an edge reference, or nothing when the entry is out of range,
// dead or of another type. The CSR entry names just the peer, so the iterator's own node fills the
// other end: the source for outgoing, the target for incoming. The data pointer is left null, so
// walking edges does not load their properties.
std::optional<GraphEdgeRef> DiskEdges::take(const CsrEdge& entry, bool check_type) const {
  if (entry.edge == kNone || entry.edge >= graph_->edge_bound()) return std::nullopt;
  const disk::EdgeEndpoints ends = graph_->edge_endpoint(entry.edge);
  if (!ends.live()) return std::nullopt;
  if (check_type && ends.conn_type != filter_->value) return std::nullopt;
  const bool out = direction_ == Direction::Outgoing;
  return GraphEdgeRef{nullptr, InternedKey{ends.conn_type}, out ? node_ : entry.peer, out ? entry.peer : node_,
                      entry.edge, graph_};
}

std::optional<GraphEdgeRef> DiskEdges::next() {
  while (!run_.empty()) {
    const CsrEdge entry = run_.front();
    // The entry is consumed before it is tested, so a rejected one is not seen again and the loop
    // always moves on. Once both spans are empty, further calls keep returning nothing.
    run_ = run_.subspan(1);
    if (auto item = take(entry, check_run_type_)) return item;
  }
  while (!overflow_.empty()) {
    const CsrEdge entry = overflow_.front();
    overflow_ = overflow_.subspan(1);
    if (auto item = take(entry, filter_.has_value())) return item;
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::storage
