/*
 * Puts a record in the undo journal from which a rollback can take back a statement's pushes into
 * a node type's column store. Both entry points build the same step from a row count, a column
 * count and a schema. One reads those figures from the store held by the backend and skips a type
 * that the journal has already captured, while the other takes them from its caller. The step
 * holds no cell values, so undoing means cutting the store back, not copying old data in.
 */
#include "ombrel/graph/dir_graph/column_store_undo.hpp"

#include <memory>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using storage::InternedKey;
using storage::undo::UndoTarget;

// The store of a node type before a statement's first push into it.
class ColumnStoreAppend final : public storage::undo::WriterUndo {
 public:
  ColumnStoreAppend(bool was_absent, std::uint32_t row_count, InternedKey type_key, std::size_t column_count,
                    std::shared_ptr<const TypeSchema> schema)
      : was_absent_(was_absent),
        row_count_(row_count),
        type_key_(type_key),
        column_count_(column_count),
        schema_(std::move(schema)) {}

  void reverse(const UndoTarget& target) const override {
    // When the target has a graph whose interner cannot resolve the type key, the step does
    // nothing, not even the note below.
    if (target.graph != nullptr && !target.graph->interner.try_resolve(type_key_).has_value()) return;
    target.notes.note_unique(type_key_);
    if (was_absent_) {
      target.storage.take_column_store(type_key_);
      return;
    }
    storage::SharedColumnStore* handle = target.storage.column_store_mut(type_key_);
    if (handle == nullptr) return;
    // The handle is shared, so the cut is made on the store that make_private returns.
    storage::ColumnStore& store = storage::make_private(*handle);
    // With 5 rows recorded and 3 pushed since, rows 5 to 7 go.
    store.truncate_rows(row_count_);
    store.restore_schema(schema_, column_count_);
  }

 private:
  bool was_absent_;
  std::uint32_t row_count_;
  InternedKey type_key_;
  std::size_t column_count_;
  std::shared_ptr<const TypeSchema> schema_;
};

}  // namespace

void capture_column_store_append(storage::backend::GraphBackend& backend, InternedKey node_type, bool was_absent) {
  storage::undo::UndoJournal* journal = backend.open_undo_journal();
  if (journal == nullptr || journal->captured_types.contains(node_type)) return;
  const storage::ColumnStore* store = backend.column_store(node_type);
  // This return leaves the type unmarked, so a later call in the statement can still capture it.
  if (store == nullptr && !was_absent) return;
  storage::undo::append_writer_step(
      journal, store == nullptr ? std::make_shared<ColumnStoreAppend>(true, 0, node_type, 0, nullptr)
                                : std::make_shared<ColumnStoreAppend>(was_absent, store->row_count(), node_type,
                                                                      store->column_count(), store->schema()));
  journal->captured_types.insert(node_type);
}

void append_column_store_pre_image(storage::backend::GraphBackend& backend, InternedKey node_type, bool was_absent,
                                   std::uint32_t row_count, std::size_t column_count,
                                   std::shared_ptr<const TypeSchema> schema) {
  storage::undo::UndoJournal* journal = backend.open_undo_journal();
  if (journal == nullptr) return;
  storage::undo::append_writer_step(
      journal, std::make_shared<ColumnStoreAppend>(was_absent, row_count, node_type, column_count, std::move(schema)));
}

}  // namespace ombrel::graph::dir_graph
