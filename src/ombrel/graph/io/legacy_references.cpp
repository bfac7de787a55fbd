#include "ombrel/graph/io/legacy_references.hpp"

#include <algorithm>
#include <unordered_map>

#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Kind;
using datatypes::PropMap;
using datatypes::Value;
using storage::InternedKey;

// False when no row of the store can hold a node reference: every column is typed (int64,
// float64, uniqueid, bool, date, string) and there are no overflow cells or mapped base.
bool store_may_hold_references(const storage::ColumnStore& store) {
  if (store.has_overflow() || store.base()) return true;
  for (std::size_t slot = 0; slot < store.column_count(); ++slot) {
    const auto* column = store.column(static_cast<std::uint16_t>(slot));
    if (column != nullptr && column->kind() == storage::column_store::ColumnKind::Mixed) return true;
  }
  return false;
}

}  // namespace

std::vector<storage::KeyValue> changed_properties(std::span<const storage::KeyValue> pairs) {
  std::vector<storage::KeyValue> changed;
  for (const auto& pair : pairs) {
    if (property_value_needs_snapshot(pair.second)) changed.push_back(pair);
  }
  return changed;
}

std::vector<NodeChanges> collect_node_changes(const dir_graph::DirGraph& graph) {
  std::vector<NodeChanges> changes;
  std::unordered_map<InternedKey, bool, storage::InternedKeyHash> typed_only;
  for (const auto& [type, store] : graph.backend.column_stores()) typed_only[type] = !store_may_hold_references(*store);
  const auto scope = graph.backend.begin_query();
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    std::optional<Value> title;
    if (const auto stored = view->title(); property_value_needs_snapshot(*stored)) title = *stored;
    const InternedKey type = view->node().node_type;
    const auto name = graph.interner.try_resolve(type);
    if (!name) continue;
    const bool skip = view->node().properties.columnar_row() && typed_only[type];
    auto properties = skip ? std::vector<storage::KeyValue>{} : changed_properties(view->property_pairs());
    if (!title && properties.empty()) continue;
    changes.push_back({std::string(*name), std::move(properties), std::move(title), node});
  }
  return changes;
}

std::vector<EdgeChanges> collect_edge_changes(const dir_graph::DirGraph& graph) {
  std::vector<EdgeChanges> changes;
  storage::backend::for_each_live_edge(graph.backend, [&](std::uint32_t edge, const dir_graph::EdgeData& record) {
    if (record.properties.empty()) return;
    auto properties = changed_properties(record.properties.pairs());
    if (!properties.empty()) changes.push_back({std::move(properties), edge});
  });
  return changes;
}

std::expected<std::set<dir_graph::TypeProperty>, IoError> normalize_complete_snapshot(
    dir_graph::DirGraph& graph, std::optional<LoadBudget> /*budget*/) {
  // The scans run so that a later rewrite has its input; values found are kept as stored.
  (void)collect_node_changes(graph);
  (void)collect_edge_changes(graph);
  return std::set<dir_graph::TypeProperty>{};
}

}  // namespace ombrel::graph::io
