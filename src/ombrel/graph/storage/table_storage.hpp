#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/property_write.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::storage {

// The vacant node and edge slots in the order they were freed (the next slot handed out is
// the last entry), kept only while `enabled`. Decides whether a copy may be a cheap fork.
struct SlotMirror {
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> edges;
  bool enabled = false;
};

// What the memory and the mapped storage have in common: the node and edge tables, the slot
// mirror, the node type → column store map and the statement's undo journal, with the writes
// and capture hooks that behave the same on both. The owner drops its own caches first.
// Many readers, or one writer.
class TableStorage {
 public:
  // Wraps tables; the mirror is on exactly when neither table has a vacant slot below its bound.
  explicit TableStorage(StableGraph graph);
  // A deep copy of the tables sharing every column store, with the mirror and no journal.
  TableStorage clone() const;

  const StableGraph& graph() const { return graph_; }
  // The tables for change with no journaling; for folding a fork and for rollback.
  StableGraph& graph_mut() { return graph_; }
  StableGraph take_graph() && { return std::move(graph_); }
  const SlotMirror& slot_mirror() const { return mirror_; }
  const ColumnStoreMap& column_stores() const { return stores_; }
  ColumnStoreMap& column_stores_mut() { return stores_; }
  std::optional<undo::UndoJournal>& journal() { return journal_; }
  const std::optional<undo::UndoJournal>& journal() const { return journal_; }
  undo::UndoJournal* journal_ptr() { return journal_ ? &*journal_ : nullptr; }
  // True when a copy may be a fork: the mirror is on, the edge table hands out its bound next,
  // and the node table hands out its bound and the slots after it in turn, so that however many
  // nodes a fork appends, folding it gives them the same indices.
  bool fork_allowed() const;

  std::optional<NodeView> node_view(std::uint32_t node) const;

  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_node(NodeData node);
  std::optional<NodeData> remove_node(std::uint32_t node);
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_edge(std::uint32_t source, std::uint32_t target,
                                                                        EdgeData edge);
  std::optional<EdgeData> remove_edge(std::uint32_t edge);
  // The record for change, its pre-image taken first (also when the caller changes nothing).
  NodeData* node_weight_mut(std::uint32_t node);
  // StableGraph::bind_columnar_rows, each live node's pre-image taken first.
  void bind_columnar_rows(std::span<const std::uint32_t> nodes, bool drop_id_title);
  EdgeData* edge_weight_mut(std::uint32_t edge);

  // The edge slots removing `node` frees: its outgoing chain, then its incoming chain
  // without self-loops.
  std::vector<std::uint32_t> freed_edges_for_removal(std::uint32_t node) const;
  // Removes every edge of `node` one by one, each leaving its undo entry.
  void detach_for_journal(std::uint32_t node);
  void capture_node_weight(std::uint32_t node);
  void capture_property_pre_image(std::uint32_t node, undo::CaptureScope scope);

  // Counts `node`'s edges of one direction that match the filters, checking the deadline.
  CountResult count_edges_filtered_impl(std::uint32_t node, Direction direction, std::optional<InternedKey> conn_type,
                                        std::optional<InternedKey> peer_type, const Deadline& deadline,
                                        bool skip_self_loops) const;

  // The property writes; a missing node, or a columnar node of a type without a store,
  // changes nothing. A write the node's column store refuses (a key past the type's column
  // limit) changes nothing and gives the refusal.
  void set_node_title(std::uint32_t node, Value title);
  [[nodiscard]] PropertyWrite set_node_property(std::uint32_t node, InternedKey key, Value value);
  [[nodiscard]] PropertyWrite set_node_property_if_absent(std::uint32_t node, InternedKey key, Value value);
  [[nodiscard]] PropertyRemoval remove_node_property(std::uint32_t node, InternedKey key);
  [[nodiscard]] PropertyWrite replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs);

 private:
  SharedColumnStore* store_slot(InternedKey node_type);

  StableGraph graph_;
  SlotMirror mirror_;
  ColumnStoreMap stores_;
  std::optional<undo::UndoJournal> journal_;
};

// Replaces (or inserts) one entry of a node's own property map.
void put_property(PropertyStorage& properties, InternedKey key, Value value);
// Writes the row's cells for a whole-row replacement: Null into every current key, then the
// pairs. Refuses, changing nothing, when the store cannot take every key.
[[nodiscard]] std::expected<void, datatypes::OmError> replace_row_cells(ColumnStore& store, std::uint32_t row,
                                                                       std::vector<KeyValue> pairs);
// Stores one cell; the store's refusal as an error.
[[nodiscard]] std::expected<void, datatypes::OmError> set_cell(ColumnStore& store, std::uint32_t row,
                                                              InternedKey key, const Value& value);
// Succeeds unless `record` is a columnar node whose store would refuse a key of `pairs`.
[[nodiscard]] std::expected<void, datatypes::OmError> check_columnar_fit(const NodeData* record,
                                                                        const ColumnStoreMap& stores,
                                                                        std::span<const KeyValue> pairs);

}  // namespace ombrel::graph::storage
