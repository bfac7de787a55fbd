/*
 * Stores a directed graph in two slot tables whose indices stay fixed while other elements come
 * and go. Removed slots go on free lists and are reused last-freed first. Each live edge sits in
 * two singly linked chains, one from its source's `out_head` and one from its target's `in_head`.
 * A bulk load instead appends unlinked slots, builds the chains on the side and installs them in
 * `finish_load`, which also rebuilds the free lists and counts. Changes to a node record are
 * bracketed by `drop` and `note` on the columnar slot index.
 */
#include "ombrel/graph/storage/stable_graph.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/storage/detail/make_room.hpp"

namespace ombrel::graph::storage {

using datatypes::OmError;

namespace {

// Slots are u32 with the all-ones value reserved.
constexpr std::size_t kMaxSlots = kNoIndex;

OmError table_full(const char* what) {
  return OmError{OmError::Argument{fmt::format("the {} table is full: at most {} slots", what, kMaxSlots)}};
}

// One past the last live slot, found by trimming vacant ones from the end: live, vacant, live,
// vacant gives 3, and a table without live slots gives 0.
template <class Slot, class Live>
std::uint32_t slot_bound(std::span<const Slot> slots, Live live) {
  std::size_t n = slots.size();
  while (n > 0 && !live(slots[n - 1])) --n;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::expected<std::uint32_t, OmError> StableGraph::add_node(NodeData node) {
  if (!free_nodes_.empty()) {
    const std::uint32_t index = free_nodes_.back();
    free_nodes_.pop_back();
    nodes_[index] = NodeSlot{std::move(node), kNoIndex, kNoIndex};
    columnar_slots_.note(index, *nodes_[index].data);
    ++node_count_;
    return index;
  }
  // Reached only with an empty free list, so a table at its limit still takes nodes while it has
  // vacant slots.
  if (nodes_.size() >= kMaxSlots) return std::unexpected(table_full("node"));
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(NodeSlot{std::move(node), kNoIndex, kNoIndex});
  columnar_slots_.note(index, *nodes_[index].data);
  ++node_count_;
  return index;
}

NodeData* StableGraph::node_mut(std::uint32_t node) {
  if (!node_live(node)) return nullptr;
  NodeData& record = *nodes_[node].data;
  // Dropped while the record still holds its old state, since the caller may change it through the
  // pointer. A node left columnar is entered again with `note_columnar_slot`.
  columnar_slots_.drop(node, record);
  return &record;
}

void StableGraph::note_columnar_slot(std::uint32_t node) {
  if (node_live(node)) columnar_slots_.note(node, *nodes_[node].data);
}

// A node's position in `nodes` becomes its row, and a dead node still uses up its position: for 7,
// 9 (dead), 4, node 7 gets row 0 and node 4 row 2. Assigning the columnar storage deletes the
// node's own map, so the column store must hold the values by then.
void StableGraph::bind_columnar_rows(std::span<const std::uint32_t> nodes, bool drop_id_title) {
  ColumnarSlotIndex::Run run;
  for (std::size_t position = 0; position < nodes.size(); ++position) {
    const std::uint32_t node = nodes[position];
    if (!node_live(node)) continue;
    NodeData& record = *nodes_[node].data;
    columnar_slots_.drop(node, record);
    record.properties = PropertyStorage(PropertyStorage::Columnar{static_cast<std::uint32_t>(position)});
    if (drop_id_title) {
      record.id = datatypes::Value::null();
      record.title = datatypes::Value::null();
    }
    columnar_slots_.note(node, record, run);
  }
}

std::optional<NodeData> StableGraph::remove_node(std::uint32_t node) {
  if (!node_live(node)) return std::nullopt;
  // Nothing may fail once the first edge goes: the free lists get their room first.
  std::size_t edges = 0;
  // A self-loop is in both chains and counts twice, so the sum is an upper bound on the edges
  // freed.
  for (std::uint32_t e = nodes_[node].out_head; e != kNoIndex; e = edges_[e].next_out) ++edges;
  for (std::uint32_t e = nodes_[node].in_head; e != kNoIndex; e = edges_[e].next_in) ++edges;
  detail::make_room(free_edges_, edges);
  detail::make_room(free_nodes_);
  while (nodes_[node].out_head != kNoIndex) remove_edge(nodes_[node].out_head);
  while (nodes_[node].in_head != kNoIndex) remove_edge(nodes_[node].in_head);
  columnar_slots_.drop(node, *nodes_[node].data);
  std::optional<NodeData> removed = std::move(nodes_[node].data);
  // The moved-from optional still has a value; without the reset the slot would go on looking
  // live.
  nodes_[node].data.reset();
  free_nodes_.push_back(node);
  --node_count_;
  return removed;
}

std::expected<std::uint32_t, OmError> StableGraph::add_edge(std::uint32_t source, std::uint32_t target,
                                                            EdgeData edge) {
  if (!node_live(source) || !node_live(target)) {
    const std::uint32_t missing = node_live(source) ? target : source;
    return std::unexpected(OmError{OmError::Argument{fmt::format("edge endpoint {} is not a live node", missing)}});
  }
  std::uint32_t index = 0;
  if (!free_edges_.empty()) {
    index = free_edges_.back();
    free_edges_.pop_back();
  } else {
    if (edges_.size() >= kMaxSlots) return std::unexpected(table_full("edge"));
    index = static_cast<std::uint32_t>(edges_.size());
    edges_.emplace_back();
  }
  // Taken after the table may have grown, because `emplace_back` can move the slots.
  EdgeSlot& slot = edges_[index];
  slot.source = source;
  slot.target = target;
  // The new edge goes to the front of both chains, so the old heads are read before they are
  // overwritten: with `out_head` 3, new edge 8 gets `next_out` 3 and `out_head` becomes 8.
  slot.next_out = nodes_[source].out_head;
  slot.next_in = nodes_[target].in_head;
  slot.data = std::move(edge);
  nodes_[source].out_head = index;
  nodes_[target].in_head = index;
  ++edge_count_;
  return index;
}

// `link` points at the index that leads to the edge, so the head needs no special case: removing 3
// from 8, 3, 1 stops at the `next_out` of 8 and writes 1 there. The walk has no end check, so the
// edge must be in the chain.
void StableGraph::unlink_out(std::uint32_t edge, const EdgeSlot& slot) {
  std::uint32_t* link = &nodes_[slot.source].out_head;
  while (*link != edge) link = &edges_[*link].next_out;
  *link = slot.next_out;
}

void StableGraph::unlink_in(std::uint32_t edge, const EdgeSlot& slot) {
  std::uint32_t* link = &nodes_[slot.target].in_head;
  while (*link != edge) link = &edges_[*link].next_in;
  *link = slot.next_in;
}

std::optional<EdgeData> StableGraph::remove_edge(std::uint32_t edge) {
  if (!edge_live(edge)) return std::nullopt;
  // Room is made before unlinking, so that the later `push_back` does not have to allocate with
  // the edge half removed.
  detail::make_room(free_edges_);
  EdgeSlot& slot = edges_[edge];
  unlink_out(edge, slot);
  unlink_in(edge, slot);
  EdgeData removed = std::move(slot.data);
  slot = EdgeSlot{};
  free_edges_.push_back(edge);
  --edge_count_;
  return removed;
}

bool StableGraph::append_vacant_node() {
  if (nodes_.size() >= kMaxSlots) return false;
  nodes_.emplace_back();
  return true;
}

bool StableGraph::append_vacant_edge() {
  if (edges_.size() >= kMaxSlots) return false;
  edges_.emplace_back();
  return true;
}

// Neither the ends nor the chains are touched or checked here. Linking later uses both ends as
// indices into the head arrays, so they must be below the node count.
bool StableGraph::append_unlinked_edge(std::uint32_t source, std::uint32_t target, EdgeData edge) {
  if (edges_.size() >= kMaxSlots) return false;
  EdgeSlot& slot = edges_.emplace_back();
  slot.source = source;
  slot.target = target;
  slot.data = std::move(edge);
  return true;
}

// Refuses rather than reallocates, so pointers to earlier slots stay valid: at capacity 100 with
// 90 slots, 11 more give nullptr. Testing the spare capacity first also keeps the sum after it
// from wrapping.
StableGraph::EdgeSlot* StableGraph::append_vacant_edges(std::size_t count) {
  if (count > edges_.capacity() - edges_.size() || edges_.size() + count > kMaxSlots) return nullptr;
  const std::size_t first = edges_.size();
  edges_.resize(first + count);
  return edges_.data() + first;
}

std::span<std::byte> StableGraph::edge_room(std::size_t first, std::size_t count) {
  // Clipped to the capacity, not the size, so the range can extend into reserved slots: at
  // capacity 100, first 90 and count 20 give ten slots.
  const std::size_t end = std::min(first + count, edges_.capacity());
  if (first >= end) return {};
  return std::as_writable_bytes(std::span(edges_.data() + first, end - first));
}

std::span<std::byte> StableGraph::node_room(std::size_t first, std::size_t count) {
  const std::size_t end = std::min(first + count, nodes_.capacity());
  if (first >= end) return {};
  return std::as_writable_bytes(std::span(nodes_.data() + first, end - first));
}

// The head arrays get the current node count, so the node table must have its final size before
// this call.
StableGraph::LoadedChains StableGraph::start_chains() const {
  return {std::vector<std::uint32_t>(nodes_.size(), kNoIndex), std::vector<std::uint32_t>(nodes_.size(), kNoIndex), {},
          0};
}

void StableGraph::link_loaded_edges(std::span<EdgeSlot> slots, std::uint32_t first, LoadedChains& chains) {
  for (std::uint32_t k = 0; k < slots.size(); ++k) {
    EdgeSlot& slot = slots[k];
    if (!slot.live()) {
      chains.free_edges.push_back(first + k);
      continue;
    }
    // The exchange makes this edge the head and yields the previous one: edges 0 and 1 from one
    // source end as head 1, then 0. Batches linked in ascending order thus give the newest-first
    // chains of `add_edge`.
    slot.next_out = std::exchange(chains.out_heads[slot.source], first + k);
    slot.next_in = std::exchange(chains.in_heads[slot.target], first + k);
    ++chains.edge_count;
  }
}

// `linked` is how many leading edge slots are already in `chains`; the rest are linked here. A
// slot linked twice could become its own successor, and a walk over that chain would not end.
void StableGraph::finish_load(LoadedChains chains, std::size_t linked) {
  link_loaded_edges(std::span(edges_).subspan(linked), static_cast<std::uint32_t>(linked), chains);
  free_edges_ = std::move(chains.free_edges);
  edge_count_ = chains.edge_count;
  free_nodes_.clear();
  node_count_ = 0;
  for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
    nodes_[n].out_head = chains.out_heads[n];
    nodes_[n].in_head = chains.in_heads[n];
    if (nodes_[n].data) {
      ++node_count_;
    } else {
      // Pushed in ascending order, so the highest vacant slot is reused first: with 2 and 6
      // vacant, `add_node` gives 6, then 2.
      free_nodes_.push_back(n);
    }
  }
}

std::uint32_t StableGraph::node_slot_bound() const {
  return slot_bound<NodeSlot>(nodes_, [](const NodeSlot& s) { return s.data.has_value(); });
}

std::uint32_t StableGraph::edge_slot_bound() const {
  return slot_bound<EdgeSlot>(edges_, [](const EdgeSlot& s) { return s.live(); });
}

// Tells whether the next `count` nodes would get consecutive indices from the bound on. With slots
// 0 to 2 live and 3 and 4 vacant, the free list 4, 3 hands out 3, 4 and then 5, which holds; the
// list 3, 4 starts with 4, which does not.
bool StableGraph::hands_out_from_bound(std::uint32_t count) const {
  const std::uint64_t bound = node_slot_bound();
  const std::size_t reused = std::min<std::size_t>(count, free_nodes_.size());
  for (std::size_t k = 0; k < reused; ++k) {
    if (free_nodes_[free_nodes_.size() - 1 - k] != bound + k) return false;
  }
  // Past the free list new slots are appended at the end, which is where the run goes on
  // exactly when every vacant slot lies above the bound.
  return count <= free_nodes_.size() || nodes_.size() - free_nodes_.size() == bound;
}

void StableGraph::reserve(std::size_t nodes, std::size_t edges) {
  nodes_.reserve(nodes);
  // Evaluated before the reserve below, which changes the capacity it compares with.
  const bool fresh = edges_.empty() && edges > edges_.capacity();
  edges_.reserve(edges);
  // A table reserved before any edge is filled in (a load's) is faulted in 2 MiB at a time.
  if (fresh) detail::advise_huge_pages(edges_.data(), edges_.capacity() * sizeof(EdgeSlot));
}

void StableGraph::reserve_more_edges(std::size_t additional) {
  // Vacant slots are filled first and need no new room: 100 slots, 30 more edges and 10 vacant
  // need 120. Growing to at least twice the capacity keeps repeated small requests from
  // reallocating each time.
  const std::size_t needed = edges_.size() + additional - std::min(additional, free_edges_.size());
  if (needed > edges_.capacity()) edges_.reserve(std::max(needed, 2 * edges_.capacity()));
}

void StableGraph::prefetch_nodes(std::span<const std::uint32_t> nodes) const {
  for (const std::uint32_t node : nodes) {
    // Prefetched for writing, as linking an edge changes the chain heads. Indices outside the
    // table are skipped.
    if (node < nodes_.size()) __builtin_prefetch(&nodes_[node].in_head, 1);
  }
}

void StableGraph::prefetch_node_records(std::span<const std::uint32_t> nodes) const {
  for (const std::uint32_t node : nodes) {
    if (node < nodes_.size()) __builtin_prefetch(&nodes_[node], 0);
  }
}

// Counts reserved capacity, not slots in use; what the records themselves allocate, such as
// property maps, is not included.
std::uint64_t StableGraph::table_bytes() const {
  return nodes_.capacity() * sizeof(NodeSlot) + edges_.capacity() * sizeof(EdgeSlot) +
         (free_nodes_.capacity() + free_edges_.capacity()) * sizeof(std::uint32_t) + columnar_slots_.bytes();
}

}  // namespace ombrel::graph::storage
