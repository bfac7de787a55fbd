#include "ombrel/graph/storage/table_storage.hpp"

namespace ombrel::graph::storage {

void put_property(PropertyStorage& properties, InternedKey key, Value value) {
  properties.remove(key);
  properties.insert_if_absent(key, std::move(value));
}

void replace_row_cells(ColumnStore& store, std::uint32_t row, std::vector<KeyValue> pairs) {
  std::vector<KeyValue> old;
  store.row_properties_into(row, old);
  for (const auto& [key, value] : old) (void)store.set(row, key, Value::null());
  for (const auto& [key, value] : pairs) (void)store.set(row, key, value);
}

void TableStorage::set_node_title(std::uint32_t node, Value title) {
  NodeData* record = graph_.node_mut(node);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (SharedColumnStore* slot = row.has_value() ? store_slot(record->node_type) : nullptr) {
    if (journal_) {
      journal_->entries.emplace_back(undo::TitleCell{*row, record->node_type, undo::previous_title(**slot, *row)});
    }
    if (make_private(*slot).set_title(*row, title)) return;
  }
  // The title goes into the record: its pre-image lets a rollback restore it.
  capture_node_weight(node);
  record->title = std::move(title);
}

void TableStorage::set_node_property(std::uint32_t node, InternedKey key, Value value) {
  capture_property_pre_image(node, key);
  NodeData* record = graph_.node_mut(node);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) {
    put_property(record->properties, key, std::move(value));
  } else if (SharedColumnStore* slot = store_slot(record->node_type)) {
    (void)make_private(*slot).set(*row, key, value);
  }
}

void TableStorage::set_node_property_if_absent(std::uint32_t node, InternedKey key, Value value) {
  capture_property_pre_image(node, key);
  NodeData* record = graph_.node_mut(node);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) {
    record->properties.insert_if_absent(key, std::move(value));
  } else if (SharedColumnStore* slot = store_slot(record->node_type)) {
    if (!(*slot)->get_cow(*row, key).has_value()) (void)make_private(*slot).set(*row, key, value);
  }
}

std::optional<Value> TableStorage::remove_node_property(std::uint32_t node, InternedKey key) {
  capture_property_pre_image(node, key);
  NodeData* record = graph_.node_mut(node);
  if (record == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) return record->properties.remove(key);
  SharedColumnStore* slot = store_slot(record->node_type);
  if (slot == nullptr) return std::nullopt;
  std::optional<Value> previous = (*slot)->get_cow(*row, key);
  if (previous.has_value()) (void)make_private(*slot).set(*row, key, Value::null());
  return previous;
}

void TableStorage::replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs) {
  std::vector<InternedKey> keys;
  keys.reserve(pairs.size());
  for (const auto& pair : pairs) keys.push_back(pair.first);
  capture_property_pre_image(node, std::span<const InternedKey>(keys));
  NodeData* record = graph_.node_mut(node);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) {
    record->properties.replace_all(std::move(pairs));
  } else if (SharedColumnStore* slot = store_slot(record->node_type)) {
    replace_row_cells(make_private(*slot), *row, std::move(pairs));
  }
}

}  // namespace ombrel::graph::storage
