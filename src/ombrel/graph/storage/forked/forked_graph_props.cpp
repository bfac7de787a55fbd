/*
 * Writes node titles and properties through the fork, choosing by each record where the value
 * lives. A record with a columnar row is changed in its type's column store, which is made private
 * first; any other record is copied into the overlay and changed there. Property writes keep one
 * order: check that the columns accept the values, capture the pre-image, then write. A refusal at
 * the check therefore leaves no trace, and the capture sees the old values.
 */
#include "ombrel/graph/storage/forked/forked_graph.hpp"

namespace ombrel::graph::storage::forked {

using datatypes::OmError;

void ForkedGraph::set_node_title(std::uint32_t node, Value title) {
  const NodeData* found = record(node);
  const std::optional<std::uint32_t> row = found != nullptr ? found->properties.columnar_row() : std::nullopt;
  if (row.has_value()) {
    SharedColumnStore* slot = store_slot(found->node_type);
    if (journal_) {
      // The old title has to be read and journalled before set_title overwrites the cell.
      std::optional<Value> previous = slot != nullptr ? undo::previous_title(**slot, *row) : std::nullopt;
      journal_->entries.emplace_back(undo::TitleCell{*row, found->node_type, std::move(previous)});
    }
    // The title is passed without a move because a refused column write falls through and stores
    // it in the record below.
    if (slot != nullptr && make_private(*slot).set_title(*row, title)) return;
  }
  // The title goes into the fork's record: its pre-image lets a rollback restore it.
  capture_node_weight(node);
  if (NodeData* own = cow_node(node)) own->title = std::move(title);
}

PropertyWrite ForkedGraph::set_node_property(std::uint32_t node, InternedKey key, Value value) {
  const KeyValue pair{key, std::move(value)};
  if (auto fits = check_columnar_fit(record(node), stores_, {&pair, 1}); !fits) return fits;
  capture_property_pre_image(node, key);
  const NodeData* found = record(node);
  const std::optional<std::uint32_t> row = found != nullptr ? found->properties.columnar_row() : std::nullopt;
  // For a columnar record only the store changes, so the node gets no overlay entry here.
  if (row.has_value()) {
    SharedColumnStore* slot = store_slot(found->node_type);
    return slot != nullptr ? set_cell(make_private(*slot), *row, key, pair.second) : std::expected<void, OmError>{};
  }
  NodeData* own = cow_node(node);
  if (own != nullptr && own->properties.map() != nullptr) put_property(own->properties, key, pair.second);
  return {};
}

PropertyWrite ForkedGraph::set_node_property_if_absent(std::uint32_t node, InternedKey key,
                                                                     Value value) {
  // A key counts as present if either the column cell or the record's own map holds it. A missing
  // node has no view and goes on to set_node_property.
  if (const auto view = node_view(node)) {
    if (view->store() != nullptr && view->store()->contains_value(view->row(), key)) return {};
    const PropertyMap* map = view->node().properties.map();
    if (map != nullptr && map->contains(key)) return {};
  }
  return set_node_property(node, key, std::move(value));
}

PropertyRemoval ForkedGraph::remove_node_property(std::uint32_t node, InternedKey key) {
  // In a column, removal is a write of null, so it has to pass the same fit check as any other
  // value.
  const KeyValue cleared{key, Value::null()};
  if (auto fits = check_columnar_fit(record(node), stores_, {&cleared, 1}); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const auto view = node_view(node);
  // Read before the write below, which replaces the cell with null.
  std::optional<Value> previous = view.has_value() ? view->get_value(key) : std::nullopt;
  capture_property_pre_image(node, key);
  const NodeData* found = record(node);
  const std::optional<std::uint32_t> row = found != nullptr ? found->properties.columnar_row() : std::nullopt;
  if (row.has_value()) {
    SharedColumnStore* slot = store_slot(found->node_type);
    // With no previous value there is nothing to clear, so a shared store is not made private for
    // nothing.
    if (previous.has_value() && slot != nullptr) {
      if (auto written = set_cell(make_private(*slot), *row, key, cleared.second); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
    return previous;
  }
  NodeData* own = cow_node(node);
  if (own == nullptr) return std::nullopt;
  return own->properties.remove(key);
}

PropertyWrite ForkedGraph::replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs) {
  if (auto fits = check_columnar_fit(record(node), stores_, pairs); !fits) return fits;
  std::vector<InternedKey> keys;
  keys.reserve(pairs.size());
  // The keys are copied out now because the write below moves pairs away.
  for (const auto& pair : pairs) keys.push_back(pair.first);
  capture_property_pre_image(node, std::span<const InternedKey>(keys));
  const NodeData* found = record(node);
  const std::optional<std::uint32_t> row = found != nullptr ? found->properties.columnar_row() : std::nullopt;
  if (row.has_value()) {
    SharedColumnStore* slot = store_slot(found->node_type);
    return slot != nullptr ? replace_row_cells(make_private(*slot), *row, std::move(pairs))
                           : std::expected<void, OmError>{};
  }
  if (NodeData* own = cow_node(node)) own->properties.replace_all(std::move(pairs));
  return {};
}

}  // namespace ombrel::graph::storage::forked
