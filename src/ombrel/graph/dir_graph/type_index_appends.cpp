/*
 * Appends nodes to one type's list and leaves a single undo step for the whole run, which holds
 * just the earlier length or the fact that the type had no list.
 */
#include "ombrel/graph/dir_graph/type_index_appends.hpp"

#include <memory>
#include <string>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using storage::undo::UndoTarget;

// A type's list before a run of appends: its length, or no list at all.
class TypeIndexRun final : public storage::undo::WriterUndo {
 public:
  TypeIndexRun(std::string node_type, std::size_t length, bool was_absent)
      : node_type_(std::move(node_type)), length_(length), was_absent_(was_absent) {}

  void reverse(const UndoTarget& target) const override {
    if (target.graph == nullptr) return;
    // Absent and empty differ: an empty list is cut back to length 0 and stays, while a type that
    // had no list is removed. With 2 nodes before the run and 3 appended, truncating to 2 drops
    // those 3.
    if (was_absent_) {
      target.graph->type_indices.remove(node_type_);
    } else {
      target.graph->type_indices.truncate(node_type_, length_);
    }
  }

 private:
  std::string node_type_;
  std::size_t length_;
  bool was_absent_;
};

}  // namespace

TypeIndexAppends::TypeIndexAppends(DirGraph& graph, std::string_view node_type)
    : graph_(graph), appender_(graph.type_indices, node_type) {}

// Runs before the first append, so the length read here leaves out the run's own nodes. The flag
// is set even without a journal, so the check happens once.
void TypeIndexAppends::record_rollback() {
  recorded_ = true;
  storage::undo::UndoJournal* journal = graph_.backend.open_undo_journal();
  if (journal == nullptr) return;
  const std::string_view type = appender_.type();
  const storage::TypeIndexStore& index = graph_.type_indices;
  const bool was_absent = !index.contains_key(type);
  const auto nodes = index.get(type);
  storage::undo::append_writer_step(
      journal, std::make_shared<TypeIndexRun>(std::string(type), nodes ? nodes->size() : 0, was_absent));
}

}  // namespace ombrel::graph::dir_graph
