/*
 * Writes node titles and properties either into the node's own record or, for a node with a
 * columnar row, into the column store of its type. A property write keeps one order: ask whether
 * the store would take the keys, capture the pre-image for rollback, look the record up, then
 * write. Asking first means that a refusal at that point leaves neither a changed cell nor an undo
 * entry. Clones share column stores, so cells are written through make_private.
 */
#include "ombrel/graph/storage/table_storage.hpp"

namespace ombrel::graph::storage {

using datatypes::OmError;

std::expected<void, OmError> check_columnar_fit(const NodeData* record, const ColumnStoreMap& stores,
                                                std::span<const KeyValue> pairs) {
  // A missing node and a node that keeps its own property map both pass: no store is involved, and
  // the callers deal with the missing node themselves.
  if (record == nullptr || !record->properties.columnar_row().has_value()) return {};
  const ColumnStore* store = find_store(stores, record->node_type);
  return store != nullptr ? store->check_keys_fit(pairs) : std::expected<void, OmError>{};
}

std::expected<void, OmError> set_cell(ColumnStore& store, std::uint32_t row, InternedKey key, const Value& value) {
  if (auto written = store.set(row, key, value); !written) return std::unexpected(std::move(written.error()));
  return {};
}

void put_property(PropertyStorage& properties, InternedKey key, Value value) {
  // insert_if_absent would leave an existing entry alone, so the old one has to go first.
  properties.remove(key);
  properties.insert_if_absent(key, std::move(value));
}

std::expected<void, OmError> replace_row_cells(ColumnStore& store, std::uint32_t row, std::vector<KeyValue> pairs) {
  std::vector<KeyValue> cells;
  store.row_properties_into(row, cells);
  // A row holding a=1, b=2 that is replaced by b=3, c=4 gives the cells a=null, b=null, b=3, c=4.
  // Written in that order, a ends cleared and b ends as 3, so the new pairs must stay behind the
  // nulls.
  for (auto& cell : cells) cell.second = Value::null();
  cells.insert(cells.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
  // Clearing a key held only in the overflow blob gives it a column too: check every key first.
  if (auto fits = store.check_keys_fit(cells); !fits) return fits;
  for (const auto& [key, value] : cells) {
    if (auto written = set_cell(store, row, key, value); !written) return written;
  }
  return {};
}

void TableStorage::set_node_title(std::uint32_t node, Value title) {
  const NodeData* record = graph_.node(node);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (SharedColumnStore* slot = row.has_value() ? store_slot(record->node_type) : nullptr) {
    if (journal_) {
      journal_->entries.emplace_back(undo::TitleCell{*row, record->node_type, undo::previous_title(**slot, *row)});
    }
    // The title is passed without a move, because a false result falls through to the record,
    // which still needs it.
    if (make_private(*slot).set_title(*row, title)) return;
  }
  // The title goes into the record: its pre-image lets a rollback restore it.
  capture_node_weight(node);
  graph_.node_mut(node)->title = std::move(title);
}

PropertyWrite TableStorage::set_node_property(std::uint32_t node, InternedKey key, Value value) {
  const KeyValue pair{key, std::move(value)};
  if (auto fits = check_columnar_fit(graph_.node(node), stores_, {&pair, 1}); !fits) return fits;
  capture_property_pre_image(node, key);
  const NodeData* record = graph_.node(node);
  if (record == nullptr) return {};
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  // Without a row the value goes into the record's own map. A row whose type has no store is left
  // as it is, and the call still succeeds.
  if (!row.has_value()) {
    put_property(graph_.node_mut(node)->properties, key, pair.second);
  } else if (SharedColumnStore* slot = store_slot(record->node_type)) {
    return set_cell(make_private(*slot), *row, key, pair.second);
  }
  return {};
}

PropertyWrite TableStorage::set_node_property_if_absent(std::uint32_t node, InternedKey key,
                                                                      Value value) {
  const KeyValue pair{key, std::move(value)};
  if (auto fits = check_columnar_fit(graph_.node(node), stores_, {&pair, 1}); !fits) return fits;
  capture_property_pre_image(node, key);
  const NodeData* record = graph_.node(node);
  if (record == nullptr) return {};
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) {
    graph_.node_mut(node)->properties.insert_if_absent(key, pair.second);
  } else if (SharedColumnStore* slot = store_slot(record->node_type)) {
    // The lookup reads the store while it may still be shared; make_private runs only when there
    // is a cell to write.
    if (!(*slot)->get_cow(*row, key).has_value()) return set_cell(make_private(*slot), *row, key, pair.second);
  }
  return {};
}

PropertyRemoval TableStorage::remove_node_property(std::uint32_t node,
                                                                                InternedKey key) {
  // Clearing a cell is itself a write of Null, so the store may refuse it like any other and is
  // asked beforehand.
  const KeyValue cleared{key, Value::null()};
  if (auto fits = check_columnar_fit(graph_.node(node), stores_, {&cleared, 1}); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  capture_property_pre_image(node, key);
  const NodeData* record = graph_.node(node);
  if (record == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) return graph_.node_mut(node)->properties.remove(key);
  SharedColumnStore* slot = store_slot(record->node_type);
  if (slot == nullptr) return std::nullopt;
  std::optional<Value> previous = (*slot)->get_cow(*row, key);
  // An absent key is not written, so it needs no private store and the result is nullopt.
  if (previous.has_value()) {
    if (auto written = set_cell(make_private(*slot), *row, key, cleared.second); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  return previous;
}

PropertyWrite TableStorage::replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs) {
  if (auto fits = check_columnar_fit(graph_.node(node), stores_, pairs); !fits) return fits;
  std::vector<InternedKey> keys;
  keys.reserve(pairs.size());
  for (const auto& pair : pairs) keys.push_back(pair.first);
  capture_property_pre_image(node, std::span<const InternedKey>(keys));
  const NodeData* record = graph_.node(node);
  if (record == nullptr) return {};
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  if (!row.has_value()) {
    graph_.node_mut(node)->properties.replace_all(std::move(pairs));
  } else if (SharedColumnStore* slot = store_slot(record->node_type)) {
    // An empty list of pairs still clears the row's current keys.
    return replace_row_cells(make_private(*slot), *row, std::move(pairs));
  }
  return {};
}

}  // namespace ombrel::graph::storage
