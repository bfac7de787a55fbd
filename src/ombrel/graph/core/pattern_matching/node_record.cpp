/*
 * Fetches node records for testing and joins them with their column data. Disk storage hands over
 * a copy that the record owns; other storage lends a pointer, which is valid only while the
 * storage keeps that node in place.
 */
#include "ombrel/graph/core/pattern_matching/node_record.hpp"

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::core::pattern_matching {

std::optional<NodeRecord> NodeRecord::read(const storage::backend::GraphBackend& backend, std::uint32_t node) {
  const storage::backend::GraphBackend& storage = backend.innermost();
  if (std::holds_alternative<storage::backend::DiskGraph>(storage.storage())) {
    auto owned = storage.owned_node_data(node);
    if (!owned) return std::nullopt;
    return NodeRecord(std::move(*owned));
  }
  const NodeData* borrowed = storage.node_weight(node);
  if (borrowed == nullptr) return std::nullopt;
  return NodeRecord(borrowed);
}

NodeRecordReader::NodeRecordReader(const storage::backend::GraphBackend& backend)
    : backend_(backend), table_(backend.node_table()) {}

// Without a node table this does nothing, and later reads give the same results.
void NodeRecordReader::prefetch(std::span<const std::uint32_t> nodes) const {
  if (table_ != nullptr) table_->prefetch_node_records(nodes);
}

storage::NodeView NodeRecord::view(const storage::backend::GraphBackend& backend) const {
  const NodeData& record = data();
  const auto row = record.properties.columnar_row();
  // A record that is not columnar gets a null store, and the row 0 passed with it then refers to
  // nothing.
  const storage::ColumnStore* store = row ? backend.column_store(record.node_type) : nullptr;
  return storage::NodeView(record, store, row.value_or(0));
}

}  // namespace ombrel::graph::core::pattern_matching
