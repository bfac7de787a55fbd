#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "ombrel/graph/storage/stable_graph.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::storage {

// One edge met by a walk; the record is borrowed from the edge table.
struct GraphEdgeRef {
  const EdgeData* weight;
  InternedKey conn_type;
  std::uint32_t source;
  std::uint32_t target;
  std::uint32_t edge;
};

// Single-pass walks usable with range-for: `next()` gives the following item or none.
template <class Walk, class Item>
class WalkIterator {
 public:
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  WalkIterator() = default;
  explicit WalkIterator(Walk* walk) : walk_(walk) { item_ = walk_->next(); }
  const Item& operator*() const { return *item_; }
  WalkIterator& operator++() {
    item_ = walk_->next();
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return !item_.has_value(); }

 private:
  Walk* walk_ = nullptr;
  std::optional<Item> item_;
};

// One node's edges in one direction, newest first; empty for a missing node.
class GraphEdges {
 public:
  GraphEdges(const StableGraph& graph, std::uint32_t node, Direction direction);
  std::optional<GraphEdgeRef> next();
  // Consumes the walk.
  std::size_t count();
  WalkIterator<GraphEdges, GraphEdgeRef> begin() { return WalkIterator<GraphEdges, GraphEdgeRef>(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const StableGraph* graph_;
  std::uint32_t position_;
  Direction direction_;
};

// Neighbouring node indices: one chain, or both with a self-loop listed once.
class GraphNeighbors {
 public:
  static GraphNeighbors directed(const StableGraph& graph, std::uint32_t node, Direction direction);
  static GraphNeighbors undirected(const StableGraph& graph, std::uint32_t node);
  std::optional<std::uint32_t> next();
  WalkIterator<GraphNeighbors, std::uint32_t> begin() { return WalkIterator<GraphNeighbors, std::uint32_t>(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  GraphNeighbors(const StableGraph& graph, std::uint32_t out, std::uint32_t in, std::uint32_t skip)
      : graph_(&graph), out_(out), in_(in), skip_(skip) {}
  const StableGraph* graph_;
  std::uint32_t out_;
  std::uint32_t in_;
  std::uint32_t skip_;  // incoming edges from this node are not listed
};

// (peer, edge) pairs of one node's edges in one direction, of one connection type when given.
class PeerWalk {
 public:
  PeerWalk(const StableGraph& graph, std::uint32_t node, Direction direction, std::optional<InternedKey> filter)
      : edges_(graph, node, direction), direction_(direction), filter_(filter) {}
  std::optional<std::pair<std::uint32_t, std::uint32_t>> next();
  WalkIterator<PeerWalk, std::pair<std::uint32_t, std::uint32_t>> begin() {
    return WalkIterator<PeerWalk, std::pair<std::uint32_t, std::uint32_t>>(this);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  GraphEdges edges_;
  Direction direction_;
  std::optional<InternedKey> filter_;
};

// Live node indices in ascending order: the occupied slots of a table, then (for a fork) the
// appended range.
class GraphNodeIndices {
 public:
  GraphNodeIndices(const StableGraph& graph, std::uint32_t appended_begin, std::uint32_t appended_end)
      : graph_(&graph), appended_(appended_begin), appended_end_(appended_end) {}
  std::optional<std::uint32_t> next();
  WalkIterator<GraphNodeIndices, std::uint32_t> begin() { return WalkIterator<GraphNodeIndices, std::uint32_t>(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const StableGraph* graph_;
  std::uint32_t slot_ = 0;
  std::uint32_t appended_;
  std::uint32_t appended_end_;
};

}  // namespace ombrel::graph::storage
