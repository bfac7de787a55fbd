#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/columnar_slot_index.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

namespace ombrel::graph::storage {

using dir_graph::EdgeData;
using dir_graph::NodeData;

// The all-ones index: end of an edge chain, and never a node or an edge.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// Node and edge tables with stable u32 slots. A removed slot stays vacant and is reused most
// recently freed first; a slot is appended only when none is vacant. Each node heads an
// outgoing and an incoming edge chain, new edges linked at the head. Many readers, one writer.
class StableGraph {
 public:
  struct NodeSlot {
    std::optional<NodeData> data;  // none while vacant
    std::uint32_t out_head = kNoIndex;
    std::uint32_t in_head = kNoIndex;
  };
  struct EdgeSlot {
    std::uint32_t source = kNoIndex;  // kNoIndex while vacant
    std::uint32_t target = kNoIndex;
    std::uint32_t next_out = kNoIndex;
    std::uint32_t next_in = kNoIndex;
    EdgeData data;
    bool live() const { return source != kNoIndex; }
  };

  // Inserts a node into the most recently freed slot, else a new one. Refuses a table whose
  // u32 index space is used up, changing nothing.
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_node(NodeData node);
  // Removes the node's outgoing chain head by head, then its incoming chain, then the node.
  std::optional<NodeData> remove_node(std::uint32_t node);
  // Links a new edge at the head of both chains. Refuses an endpoint that is not a live node
  // or a full edge table, changing nothing.
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_edge(std::uint32_t source,
                                                                        std::uint32_t target, EdgeData edge);
  std::optional<EdgeData> remove_edge(std::uint32_t edge);
  // For a loader rebuilding the tables slot by slot, in index order: appends a vacant slot,
  // off the free list, so that the slots appended after it keep their indices, or an edge
  // between live nodes that the caller checked, not yet linked into any chain. Refuses a full
  // table.
  [[nodiscard]] bool append_vacant_node();
  [[nodiscard]] bool append_vacant_edge();
  [[nodiscard]] bool append_unlinked_edge(std::uint32_t source, std::uint32_t target, EdgeData edge);
  // The same for many slots at once: appends `count` vacant edge slots within the room
  // reserve() made, so that no slot moves, and gives the first of them, for the loader to fill
  // in place (several threads each their own slots) before finish_load; nullptr, with nothing
  // appended, past that room.
  [[nodiscard]] EdgeSlot* append_vacant_edges(std::size_t count);
  // The memory reserve() made for slots [first, first + count), as far as it goes, for a
  // loader to have faulted in ahead of appending them (detail::prefault_for_write).
  std::span<std::byte> edge_room(std::size_t first, std::size_t count);
  // The same for node slots.
  std::span<std::byte> node_room(std::size_t first, std::size_t count);
  // What linking the loaded edge slots in index order builds, for finish_load to complete. The
  // heads sit in two small arrays while the edges are linked: the node table itself is far
  // larger than the cache, and each edge would touch it twice at random.
  struct LoadedChains {
    std::vector<std::uint32_t> out_heads;
    std::vector<std::uint32_t> in_heads;
    std::vector<std::uint32_t> free_edges;
    std::uint32_t edge_count = 0;
  };
  // Chains with no edge linked yet, for the node table as it stands.
  LoadedChains start_chains() const;
  // Links `slots`, the edge slots from index `first` on, into `chains`, each at the head of
  // its chains as add_edge links them; runs are to come in index order, each right after the
  // last. Touches the slots alone, so a loader may link one run while it fills the next.
  static void link_loaded_edges(std::span<EdgeSlot> slots, std::uint32_t first, LoadedChains& chains);
  // Rebuilds what the slots imply, `chains` holding the first `linked` edge slots already
  // linked: every node's chains (the edges linked in index order, each at the head), the free
  // lists (lowest index first, so the highest vacant slot is reused first) and the live counts.
  void finish_load(LoadedChains chains, std::size_t linked);

  bool node_live(std::uint32_t node) const { return node < nodes_.size() && nodes_[node].data.has_value(); }
  bool edge_live(std::uint32_t edge) const { return edge < edges_.size() && edges_[edge].live(); }
  // The record; nullptr for a vacant or out-of-range slot. Borrowed until the next write.
  const NodeData* node(std::uint32_t node) const { return node_live(node) ? &*nodes_[node].data : nullptr; }
  // The record for change; nullptr for a vacant or out-of-range slot. Drops the record's entry
  // in columnar_slots(), as the caller may change what it says.
  NodeData* node_mut(std::uint32_t node);
  // Ends a change begun with node_mut: lists the record in columnar_slots() again when it is
  // columnar and keeps no own id or title. Nothing for a vacant or out-of-range slot.
  void note_columnar_slot(std::uint32_t node);
  // Points the record of each live slot of `nodes` at the row of its position in the list, its
  // own id and title dropped when `drop_id_title`: what node_mut, that change and
  // note_columnar_slot give for each in turn, in one pass. Vacant and out-of-range slots keep
  // their rows unused.
  void bind_columnar_rows(std::span<const std::uint32_t> nodes, bool drop_id_title);
  // The slots of the live columnar records that keep no own id or title, by type and row.
  const ColumnarSlotIndex& columnar_slots() const { return columnar_slots_; }
  // The slot of a live edge; nullptr otherwise.
  const EdgeSlot* edge_slot(std::uint32_t edge) const { return edge_live(edge) ? &edges_[edge] : nullptr; }
  EdgeData* edge_mut(std::uint32_t edge) { return edge_live(edge) ? &edges_[edge].data : nullptr; }
  // Chain heads; kNoIndex for a missing node.
  std::uint32_t out_head(std::uint32_t node) const { return node_live(node) ? nodes_[node].out_head : kNoIndex; }
  std::uint32_t in_head(std::uint32_t node) const { return node_live(node) ? nodes_[node].in_head : kNoIndex; }

  const detail::LargePageVector<NodeSlot>& node_slots() const { return nodes_; }
  const std::vector<EdgeSlot>& edge_slots() const { return edges_; }
  std::uint32_t node_count() const { return node_count_; }
  std::uint32_t edge_count() const { return edge_count_; }
  // One past the highest occupied slot; 0 for an empty table.
  std::uint32_t node_slot_bound() const;
  std::uint32_t edge_slot_bound() const;
  // True when the next `count` node insertions take node_slot_bound(), the slot after it, and
  // so on in turn; a vacant slot below the bound, or vacant slots above it freed out of order,
  // break the run. O(min(count, vacant slots)).
  bool hands_out_from_bound(std::uint32_t count) const;
  void reserve(std::size_t nodes, std::size_t edges);
  // Room for `additional` more edges past the vacant slots; grows at least twofold so that
  // many small loads stay amortised.
  void reserve_more_edges(std::size_t additional);
  // Asks the cache for the nodes' slots ahead of linking many edges to them; a hint only.
  void prefetch_nodes(std::span<const std::uint32_t> nodes) const;
  // Asks the cache for the records of `nodes` ahead of reading them; a hint.
  void prefetch_node_records(std::span<const std::uint32_t> nodes) const;
  // Bytes the two tables and free lists hold (not counting what records point to).
  std::uint64_t table_bytes() const;

 private:
  void unlink_out(std::uint32_t edge, const EdgeSlot& slot);
  void unlink_in(std::uint32_t edge, const EdgeSlot& slot);

  detail::LargePageVector<NodeSlot> nodes_;
  std::vector<EdgeSlot> edges_;
  std::vector<std::uint32_t> free_nodes_;  // most recently freed last
  std::vector<std::uint32_t> free_edges_;
  ColumnarSlotIndex columnar_slots_;
  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
};

}  // namespace ombrel::graph::storage
