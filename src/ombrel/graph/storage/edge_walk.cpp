/*
 * Walks the edges, neighbours and nodes of a graph, whether they come from in-memory tables, a
 * disk graph or a prepared list. In memory, edges form chains through the slot table: each slot
 * holds the index of the next edge out of its source and of the next edge into its target. Each
 * next() call moves the walker's own position and returns one item, or nothing at the end, so a
 * walk is used up as it is read. Walkers keep pointers to the graph, which must outlive them.
 */
#include "ombrel/graph/storage/edge_walk.hpp"

#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::storage {

const EdgeData* GraphEdgeRef::record() const { return disk != nullptr ? &disk->materialize_edge(edge) : weight; }

GraphEdges::GraphEdges(const StableGraph& graph, std::uint32_t node, Direction direction,
                       std::optional<InternedKey> filter)
    : graph_(&graph),
      position_(direction == Direction::Outgoing ? graph.out_head(node) : graph.in_head(node)),
      direction_(direction),
      filter_(filter) {}

std::optional<GraphEdgeRef> GraphEdges::next_in_table() {
  const auto& slots = graph_->edge_slots();
  while (position_ < slots.size() && slots[position_].live()) {
    const StableGraph::EdgeSlot& slot = slots[position_];
    const GraphEdgeRef item{&slot.data, slot.data.conn_type, slot.source, slot.target, position_};
    // Moves on before the filter is applied, so a rejected edge is not met again and the next call
    // resumes after a returned one.
    position_ = direction_ == Direction::Outgoing ? slot.next_out : slot.next_in;
    if (!filter_.has_value() || slot.data.conn_type == *filter_) return item;
  }
  return std::nullopt;
}

// Uses up the walk and counts what is left of it: after two next() calls on five matching edges it
// returns 3.
std::size_t GraphEdges::count() {
  std::size_t n = 0;
  if (disk_.has_value()) {
    while (disk_->next()) ++n;
    return n;
  }
  while (next_in_table()) ++n;
  return n;
}

GraphNeighbors GraphNeighbors::directed(const StableGraph& graph, std::uint32_t node, Direction direction) {
  // kNoIndex as a chain's head makes next() treat that chain as finished.
  if (direction == Direction::Outgoing) return GraphNeighbors(&graph, graph.out_head(node), kNoIndex, kNoIndex);
  return GraphNeighbors(&graph, kNoIndex, graph.in_head(node), kNoIndex);
}

GraphNeighbors GraphNeighbors::undirected(const StableGraph& graph, std::uint32_t node) {
  // A self-loop lies in both chains. Passing the node as the source to skip drops it from the
  // incoming one, so edges 4->4, 4->7 and 2->4 give node 4 the neighbours 4, 7 and 2, with 4 once.
  return GraphNeighbors(&graph, graph.out_head(node), graph.in_head(node), node);
}

GraphNeighbors GraphNeighbors::listed(std::vector<std::uint32_t> nodes) {
  GraphNeighbors out(nullptr, kNoIndex, kNoIndex, kNoIndex);
  out.listed_ = std::move(nodes);
  return out;
}

std::optional<std::uint32_t> GraphNeighbors::next() {
  if (graph_ == nullptr) {
    if (read_ == listed_.size()) return std::nullopt;
    return listed_[read_++];
  }
  const auto& slots = graph_->edge_slots();
  if (out_ < slots.size() && slots[out_].live()) {
    const StableGraph::EdgeSlot& slot = slots[out_];
    out_ = slot.next_out;
    return slot.target;
  }
  while (in_ < slots.size()) {
    const StableGraph::EdgeSlot& slot = slots[in_];
    in_ = slot.next_in;
    if (slot.source != skip_) return slot.source;
  }
  return std::nullopt;
}

PeerWalk PeerWalk::listed(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  PeerWalk out;
  out.listed_ = std::move(pairs);
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> PeerWalk::next() {
  if (!edges_.has_value()) {
    if (read_ == listed_.size()) return std::nullopt;
    return listed_[read_++];
  }
  while (const auto edge = edges_->next()) {
    if (filter_.has_value() && edge->conn_type != *filter_) continue;
    const std::uint32_t peer = direction_ == Direction::Outgoing ? edge->target : edge->source;
    return std::pair{peer, edge->edge};
  }
  return std::nullopt;
}

// For a disk graph the appended range serves as the cursor over all its node slots, starting at 0.
GraphNodeIndices::GraphNodeIndices(const disk::DiskGraph& disk)
    : graph_(nullptr), disk_(&disk), appended_(0), appended_end_(disk.node_slot_bound()) {}

std::optional<std::uint32_t> GraphNodeIndices::next() {
  if (disk_ != nullptr) {
    while (appended_ < appended_end_) {
      const std::uint32_t index = appended_++;
      if (disk_->node_slot(index).alive()) return index;
    }
    return std::nullopt;
  }
  const auto& slots = graph_->node_slots();
  while (slot_ < slots.size()) {
    const std::uint32_t index = slot_++;
    if (slots[index].data.has_value()) return index;
  }
  // Reached once the slot table is used up; these indices have no slot there to test, so they are
  // returned as they come.
  if (appended_ < appended_end_) return appended_++;
  return std::nullopt;
}

}  // namespace ombrel::graph::storage
