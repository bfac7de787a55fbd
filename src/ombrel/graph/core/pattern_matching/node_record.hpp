#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::storage::backend {
class GraphBackend;  // used by reference only
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::core::pattern_matching {

using dir_graph::NodeData;

// One node's record, read once for testing the node: borrowed in place from the storage under
// every recording layer, or on disk an owned copy that lives as long as this record.
class NodeRecord {
 public:
  // None for a vacant slot or a missing node.
  static std::optional<NodeRecord> read(const storage::backend::GraphBackend& backend, std::uint32_t node);

  const NodeData& data() const {
    if (const auto* owned = std::get_if<NodeData>(&record_)) return *owned;
    return *std::get<const NodeData*>(record_);
  }
  // The record's view, with its type's column store when its properties are columnar. Borrows
  // this record and the storage.
  storage::NodeView view(const storage::backend::GraphBackend& backend) const;

 private:
  friend class NodeRecordReader;
  explicit NodeRecord(const NodeData* borrowed) : record_(borrowed) {}
  explicit NodeRecord(NodeData owned) : record_(std::move(owned)) {}

  std::variant<const NodeData*, NodeData> record_;
};

// Reads the records of many nodes of one backend, with the storage resolved once: a scan over
// a memory or mapped storage reads each record straight from its node table.
class NodeRecordReader {
 public:
  explicit NodeRecordReader(const storage::backend::GraphBackend& backend);
  // NodeRecord::read of the backend; inline, for scans that read a record per candidate.
  std::optional<NodeRecord> read(std::uint32_t node) const {
    if (table_ == nullptr) return NodeRecord::read(backend_, node);
    const NodeData* borrowed = table_->node(node);
    if (borrowed == nullptr) return std::nullopt;
    return NodeRecord(borrowed);
  }
  // The node table's slot of each columnar row of `type` (StableGraph::columnar_slots); empty
  // when records are read through the backend. Borrowed until the next write.
  std::span<const std::uint32_t> columnar_slots(storage::InternedKey type) const {
    return table_ != nullptr ? table_->columnar_slots().slots_of(type) : std::span<const std::uint32_t>{};
  }
  // Asks the cache for the records of nodes about to be read; a hint.
  void prefetch(std::span<const std::uint32_t> nodes) const;

 private:
  const storage::backend::GraphBackend& backend_;
  const storage::StableGraph* table_;  // nullptr: read through the backend
};

}  // namespace ombrel::graph::core::pattern_matching
