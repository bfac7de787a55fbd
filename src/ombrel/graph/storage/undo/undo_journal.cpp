/*
 * Saves what a statement is about to change, as entries in its UndoJournal that a rollback undoes
 * from last to first. The capture functions must therefore run before the write they cover. Whole
 * node and edge records are saved at most once per statement, guarded by the captured sets,
 * whereas column cells are saved at each write.
 */
#include "ombrel/graph/storage/undo/undo_journal.hpp"

#include "ombrel/graph/storage/detail/make_room.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

namespace ombrel::graph::storage::undo {

namespace {

bool scope_adds_column(const ColumnStore& store, CaptureScope scope) {
  const TypeSchema& schema = *store.schema();
  if (const auto* key = std::get_if<InternedKey>(&scope)) return !schema.slot_of(*key).has_value();
  for (const InternedKey key : std::get<std::span<const InternedKey>>(scope)) {
    if (!schema.slot_of(key).has_value()) return true;
  }
  return false;
}

}  // namespace

ColumnarPreImages ColumnarPreImages::capture(const ColumnStore& store, std::uint32_t row, CaptureScope scope) {
  ColumnarPreImages images;
  if (const auto* key = std::get_if<InternedKey>(&scope)) {
    images.cells.emplace_back(*key, store.get_cow(row, *key));
  } else {
    // A whole-row replacement also affects keys the row holds now but the scope lacks. With a row
    // of a, b and a scope of b, c, the cells are a, b, b, c; the repeated b is harmless, since
    // both copies are read before the write.
    std::vector<KeyValue> current;
    store.row_properties_into(row, current);
    for (auto& [k, v] : current) images.cells.emplace_back(k, std::move(v));
    for (const InternedKey k : std::get<std::span<const InternedKey>>(scope)) {
      images.cells.emplace_back(k, store.get_cow(row, k));
    }
  }
  if (scope_adds_column(store, scope)) {
    images.schema = store.schema();
    images.column_count = store.column_count();
  }
  return images;
}

void ColumnarPreImages::record(UndoJournal& journal, InternedKey node_type, std::uint32_t row) && {
  // The schema goes in ahead of the cells, so undoing in reverse restores the cells first and the
  // schema after them. Both the schema and the cell values are moved out, which leaves this object
  // spent.
  if (schema != nullptr) journal.entries.emplace_back(ColumnSchema{node_type, column_count, std::move(schema)});
  for (auto& [key, previous] : cells) {
    journal.entries.emplace_back(ColumnCell{row, node_type, key, std::move(previous)});
  }
}

void capture_node_weight(UndoJournal* journal, std::uint32_t node, const NodeData* record) {
  // Only the first call for a node in a statement can save it; a later one would see a record
  // already changed. The node is marked even when the record is null.
  if (journal == nullptr || !journal->captured_nodes.insert(node)) return;
  if (record != nullptr) journal->entries.emplace_back(NodeBefore{node, *record});
}

void capture_edge_weight(UndoJournal* journal, std::uint32_t edge, const EdgeData* record) {
  if (journal == nullptr || !journal->captured_edges.insert(edge)) return;
  if (record != nullptr) journal->entries.emplace_back(EdgeBefore{edge, *record});
}

void capture_property_pre_image(UndoJournal* journal, std::uint32_t node, const NodeData* record,
                                const ColumnStoreMap& stores, CaptureScope scope) {
  if (journal == nullptr || record == nullptr) return;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  // Without a columnar row the properties are part of the record itself, so the whole record is
  // saved instead of single cells.
  if (!row.has_value()) {
    capture_node_weight(journal, node, record);
    return;
  }
  const ColumnStore* store = find_store(stores, record->node_type);
  if (store == nullptr) return;
  ColumnarPreImages::capture(*store, *row, scope).record(*journal, record->node_type, *row);
}

void reserve_entries(UndoJournal* journal, std::size_t count) {
  if (journal != nullptr) detail::make_room(journal->entries, count);
}

void append_writer_step(UndoJournal* journal, std::shared_ptr<const WriterUndo> undo) {
  if (journal != nullptr) journal->entries.emplace_back(WriterStep{std::move(undo)});
}

void note_node_added(UndoJournal* journal, std::uint32_t node, InternedKey node_type) {
  if (journal == nullptr) return;
  journal->entries.emplace_back(NodeAdded{node, node_type});
  // Marking the new node stops later captures from saving its record, as undoing the creation
  // covers those changes too.
  journal->captured_nodes.insert(node);
}

void note_edge_added(UndoJournal* journal, std::uint32_t edge) {
  if (journal == nullptr) return;
  auto* run = journal->entries.empty() ? nullptr : std::get_if<EdgeAdded>(&journal->entries.back());
  // A run with edge 5 and count 3 covers 5 to 7, so edge 8 raises the count to 4, while edge 9
  // would start a new entry. Only the last entry is considered, which keeps the order of changes
  // intact. The 64-bit sum cannot wrap round to a low edge index.
  if (run != nullptr && std::uint64_t{run->edge} + run->count == edge) {
    ++run->count;
  } else {
    journal->entries.emplace_back(EdgeAdded{edge});
  }
  journal->captured_edges.insert(edge);
}

std::optional<Value> previous_title(const ColumnStore& store, std::uint32_t row) {
  // Once the store has a title column, that column alone answers and the base is not asked.
  if (const auto* column = store.title_column()) return column->get(row);
  if (const auto& base = store.base()) return base->get_title(row);
  return std::nullopt;
}

}  // namespace ombrel::graph::storage::undo
