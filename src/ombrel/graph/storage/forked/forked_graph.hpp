#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/storage/memory_graph.hpp"

namespace ombrel::graph::storage::forked {

// A private copy of a still shared memory storage: the shared base is never written; changed
// and appended node records live in the overlay, column stores are copied per type on their
// first write. The fork holds no edges of its own: edge and removal writes fold it first.
// Belongs to one writer; reads may run on many threads.
class ForkedGraph {
 public:
  // A fork over `base`: empty overlay, the base's store map (stores shared) and mirror.
  explicit ForkedGraph(std::shared_ptr<MemoryGraph> base);
  // Another fork over the same base with copies of overlay, map, mirror and count; no journal.
  ForkedGraph copy() const;

  const MemoryGraph& base() const { return *base_; }
  const std::shared_ptr<MemoryGraph>& base_handle() const { return base_; }
  const SlotMirror& slot_mirror() const { return mirror_; }
  const ColumnStoreMap& column_stores() const { return stores_; }
  ColumnStoreMap& column_stores_mut() { return stores_; }
  std::optional<undo::UndoJournal>& journal() { return journal_; }
  std::uint32_t appended() const { return appended_; }
  // The base's live node slot bound: the index of the first appended node.
  std::uint32_t base_bound() const { return base_bound_; }

  // The overlay record, else the live base record; nullptr for a missing node.
  const NodeData* record(std::uint32_t node) const;
  std::optional<NodeView> node_view(std::uint32_t node) const;
  std::uint32_t node_count() const { return base_->tables().graph().node_count() + appended_; }

  // The overlay record for change, copied from the base first; nullptr for a missing node.
  NodeData* cow_node(std::uint32_t node);
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_node(NodeData node);
  void capture_node_weight(std::uint32_t node);
  void capture_property_pre_image(std::uint32_t node, undo::CaptureScope scope);

  // The property writes, as on TableStorage; a refused column write changes nothing.
  void set_node_title(std::uint32_t node, Value title);
  [[nodiscard]] PropertyWrite set_node_property(std::uint32_t node, InternedKey key, Value value);
  [[nodiscard]] PropertyWrite set_node_property_if_absent(std::uint32_t node, InternedKey key, Value value);
  [[nodiscard]] PropertyRemoval remove_node_property(std::uint32_t node, InternedKey key);
  [[nodiscard]] PropertyWrite replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs);

  // Folds the fork into `target` (owned exclusively by the caller, a copy of the base or the
  // base itself): appended nodes get the same indices, changed records replace the base's,
  // and the store map and journal move over. Leaves this fork empty. Fails with an internal
  // error, changing neither, when an appended record is missing or `target` would give the
  // appended nodes other indices.
  [[nodiscard]] std::expected<void, datatypes::OmError> apply_overlay(MemoryGraph& target);

 private:
  SharedColumnStore* store_slot(InternedKey node_type);
  std::expected<void, datatypes::OmError> check_fold(const StableGraph& target) const;
  undo::UndoJournal* journal_ptr() { return journal_ ? &*journal_ : nullptr; }

  SlotMirror mirror_;
  std::shared_ptr<MemoryGraph> base_;
  std::unordered_map<std::uint32_t, NodeData> overlay_;
  ColumnStoreMap stores_;
  std::optional<undo::UndoJournal> journal_;
  std::uint32_t appended_ = 0;
  std::uint32_t base_bound_ = 0;
};

}  // namespace ombrel::graph::storage::forked
