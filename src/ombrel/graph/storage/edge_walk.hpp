#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include <span>
#include <vector>

#include "ombrel/graph/storage/disk/csr.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::storage {

namespace disk {
class DiskGraph;  // used by pointer only
}

// One edge met by a walk. A table edge borrows its record; a disk edge (weight null) names
// its graph, whose record() materialises it into the query arenas.
struct GraphEdgeRef {
  const EdgeData* weight;
  InternedKey conn_type;
  std::uint32_t source;
  std::uint32_t target;
  std::uint32_t edge;
  const disk::DiskGraph* disk = nullptr;  // may be null: a table edge

  // The edge's record: the table's, or one parked in the disk graph's arenas.
  const EdgeData* record() const;
};

// One disk node's edges in one direction: its CSR run, then its overflow list, skipping
// holes and deleted edges, and edges of another type where `check_run_type` (the run) or a
// filter (the overflow list) asks.
class DiskEdges {
 public:
  DiskEdges(const disk::DiskGraph& graph, std::uint32_t node, Direction direction, std::optional<InternedKey> filter,
            std::span<const disk::CsrEdge> run, bool check_run_type, std::span<const disk::CsrEdge> overflow)
      : graph_(&graph), node_(node), direction_(direction), filter_(filter), run_(run), overflow_(overflow),
        check_run_type_(check_run_type) {}
  std::optional<GraphEdgeRef> next();

 private:
  std::optional<GraphEdgeRef> take(const disk::CsrEdge& entry, bool check_type) const;

  const disk::DiskGraph* graph_;
  std::uint32_t node_;
  Direction direction_;
  std::optional<InternedKey> filter_;
  std::span<const disk::CsrEdge> run_;
  std::span<const disk::CsrEdge> overflow_;
  bool check_run_type_;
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

// One node's edges in one direction: a table chain (newest first) or a disk walk; empty for
// a missing node.
class GraphEdges {
 public:
  // The node's edges of one direction in chain order; with `filter`, only those of that type.
  GraphEdges(const StableGraph& graph, std::uint32_t node, Direction direction,
             std::optional<InternedKey> filter = std::nullopt);
  explicit GraphEdges(DiskEdges disk) : graph_(nullptr), position_(kNoIndex), direction_(Direction::Outgoing), disk_(disk) {}
  std::optional<GraphEdgeRef> next() { return disk_.has_value() ? disk_->next() : next_in_table(); }
  // Consumes the walk.
  std::size_t count();
  WalkIterator<GraphEdges, GraphEdgeRef> begin() { return WalkIterator<GraphEdges, GraphEdgeRef>(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::optional<GraphEdgeRef> next_in_table();

  const StableGraph* graph_;  // null for a disk walk
  std::uint32_t position_;
  Direction direction_;
  std::optional<InternedKey> filter_;  // table walks; a disk walk filters itself
  std::optional<DiskEdges> disk_;
};

// Neighbouring node indices: one chain, or both with a self-loop listed once; or a list
// collected up front (disk storage).
class GraphNeighbors {
 public:
  static GraphNeighbors directed(const StableGraph& graph, std::uint32_t node, Direction direction);
  static GraphNeighbors undirected(const StableGraph& graph, std::uint32_t node);
  static GraphNeighbors listed(std::vector<std::uint32_t> nodes);
  std::optional<std::uint32_t> next();
  WalkIterator<GraphNeighbors, std::uint32_t> begin() { return WalkIterator<GraphNeighbors, std::uint32_t>(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  GraphNeighbors(const StableGraph* graph, std::uint32_t out, std::uint32_t in, std::uint32_t skip)
      : graph_(graph), out_(out), in_(in), skip_(skip) {}
  const StableGraph* graph_;  // null for a listed result
  std::uint32_t out_;
  std::uint32_t in_;
  std::uint32_t skip_;  // incoming edges from this node are not listed
  std::vector<std::uint32_t> listed_;
  std::size_t read_ = 0;
};

// (peer, edge) pairs of one node's edges in one direction, of one connection type when given.
class PeerWalk {
 public:
  PeerWalk(const StableGraph& graph, std::uint32_t node, Direction direction, std::optional<InternedKey> filter)
      : edges_(GraphEdges(graph, node, direction)), direction_(direction), filter_(filter) {}
  // The pairs collected up front (disk storage).
  static PeerWalk listed(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> next();
  // Pairs still to come of a listed walk.
  std::size_t remaining() const { return listed_.size() - read_; }
  WalkIterator<PeerWalk, std::pair<std::uint32_t, std::uint32_t>> begin() {
    return WalkIterator<PeerWalk, std::pair<std::uint32_t, std::uint32_t>>(this);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  PeerWalk() : direction_(Direction::Outgoing) {}
  std::optional<GraphEdges> edges_;  // none for a listed walk
  Direction direction_;
  std::optional<InternedKey> filter_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listed_;
  std::size_t read_ = 0;
};

// Live node indices in ascending order: the occupied slots of a table, then (for a fork) the
// appended range; or the alive slots of a disk graph.
class GraphNodeIndices {
 public:
  GraphNodeIndices(const StableGraph& graph, std::uint32_t appended_begin, std::uint32_t appended_end)
      : graph_(&graph), appended_(appended_begin), appended_end_(appended_end) {}
  explicit GraphNodeIndices(const disk::DiskGraph& disk);
  std::optional<std::uint32_t> next();
  WalkIterator<GraphNodeIndices, std::uint32_t> begin() { return WalkIterator<GraphNodeIndices, std::uint32_t>(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const StableGraph* graph_;  // null for a disk range
  const disk::DiskGraph* disk_ = nullptr;
  std::uint32_t slot_ = 0;
  std::uint32_t appended_;
  std::uint32_t appended_end_;
};

}  // namespace ombrel::graph::storage
