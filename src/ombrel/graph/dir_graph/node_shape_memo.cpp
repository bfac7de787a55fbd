/*
 * Matches a node's type and property names against one remembered shape, so that a run of like
 * rows need not look them up again. remember() stores names and keys, then remember_slots() adds
 * the column slots; keys_of() and slots_in() answer from what those two stored. An empty name list
 * stands for nothing remembered, and all four methods go by it.
 */
#include "ombrel/graph/dir_graph/node_shape_memo.hpp"

#include <algorithm>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"

namespace ombrel::graph::dir_graph {
namespace {

bool same_owner(const std::weak_ptr<const TypeSchema>& remembered, const std::shared_ptr<const TypeSchema>& current) {
  return !remembered.owner_before(current) && !current.owner_before(remembered);
}

}  // namespace

const std::vector<storage::InternedKey>* NodeShapeMemo::keys_of(
    std::string_view node_type, const std::unordered_map<std::string, datatypes::Value>& properties) const {
  if (properties.size() != names_.size() || node_type != node_type_ || names_.empty()) return nullptr;
  auto name = names_.begin();
  for (const auto& [given, value] : properties) {
    // The map's iteration order counts: the same names met in another order are a miss, because
    // keys_ is matched to them by position.
    if (given != *name++) return nullptr;
  }
  return &keys_;
}

void NodeShapeMemo::remember(const DirGraph& graph, std::string_view node_type,
                             const std::unordered_map<std::string, datatypes::Value>& properties,
                             std::vector<storage::InternedKey> keys) {
  names_.clear();
  schema_.reset();
  const auto metadata = graph.node_type_metadata->find(node_type);
  if (metadata == graph.node_type_metadata->end()) return;
  for (const auto& [name, value] : properties) {
    // A name seen so far with null values has no metadata entry, so a row holding one is not
    // remembered.
    if (!metadata->second.contains(name)) {
      names_.clear();
      return;
    }
    names_.push_back(name);
  }
  node_type_ = node_type;
  keys_ = std::move(keys);
}

std::span<const std::uint16_t> NodeShapeMemo::slots_in(const storage::column_store::ColumnStore& store) const {
  if (names_.empty() || !same_owner(schema_, store.schema())) return {};
  return slots_;
}

void NodeShapeMemo::remember_slots(const storage::column_store::ColumnStore& store) {
  if (names_.empty()) return;
  slots_.clear();
  for (const storage::InternedKey key : keys_) slots_.push_back(*store.schema()->slot_of(key));
  schema_ = store.schema();
}

}  // namespace ombrel::graph::dir_graph
