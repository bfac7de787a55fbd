#pragma once
#include <memory>
#include <utility>

#include "ombrel/graph/storage/undo/undo_journal.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::dir_graph::detail {

// Reverses `record` through the `reverse` overload for its type, which argument-dependent lookup
// finds where the step is instantiated, whichever headers came before this one.
template <class Record>
void reverse_record(DirGraph& graph, const Record& record) {
  reverse(graph, record);
}

// A graph writer's record in the storage's undo journal, reversed by the `reverse` overload
// for its type when the rollback runs for a graph container.
template <class Record>
class GraphUndoStep final : public storage::undo::WriterUndo {
 public:
  explicit GraphUndoStep(Record record) : record_(std::move(record)) {}
  void reverse(const storage::undo::UndoTarget& target) const override {
    if (target.graph != nullptr) reverse_record(*target.graph, record_);
  }

 private:
  Record record_;
};

// Appends the record after every journal entry so far; nothing when no journal is open.
template <class Record>
void push_graph_undo(storage::undo::UndoJournal* journal, Record record) {
  storage::undo::append_writer_step(journal, std::make_shared<GraphUndoStep<Record>>(std::move(record)));
}

}  // namespace ombrel::graph::dir_graph::detail
