#pragma once
#include <cstdint>
#include <optional>
#include <variant>

#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/node_view.hpp"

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

  const NodeData& data() const;
  // The record's view, with its type's column store when its properties are columnar. Borrows
  // this record and the storage.
  storage::NodeView view(const storage::backend::GraphBackend& backend) const;

 private:
  explicit NodeRecord(const NodeData* borrowed) : record_(borrowed) {}
  explicit NodeRecord(NodeData owned) : record_(std::move(owned)) {}

  std::variant<const NodeData*, NodeData> record_;
};

}  // namespace ombrel::graph::core::pattern_matching
