#include "ombrel/graph/storage/backend/undo_replay.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace ombrel::graph::storage::backend {

namespace {

void note_moved(const char* what, std::uint32_t saved, std::uint32_t given) {
  if (saved != given) fmt::print(stderr, "rollback: {} {} was restored at index {}\n", what, saved, given);
}

class Replayer {
 public:
  Replayer(GraphBackend& backend, dir_graph::DirGraph* graph) : backend_(backend), graph_(graph) {}

  void operator()(undo::NodeAdded& e) {
    touch(e.node_type);
    (void)backend_.remove_node(e.node);
  }
  void operator()(undo::NodeBefore& e) {
    touch(e.record.node_type);
    if (NodeData* record = backend_.node_weight_mut(e.node)) *record = std::move(e.record);
  }
  void operator()(undo::NodeRemoved& e) {
    touch(e.record.node_type);
    if (const auto index = backend_.add_node(std::move(e.record))) note_moved("node", e.node, *index);
  }
  void operator()(undo::EdgeAdded& e) { (void)backend_.remove_edge(e.edge); }
  void operator()(undo::EdgeBefore& e) {
    if (EdgeData* record = backend_.edge_weight_mut(e.edge)) *record = std::move(e.record);
  }
  void operator()(undo::EdgeRemoved& e) {
    if (const auto index = backend_.add_edge(e.source, e.target, std::move(e.record))) note_moved("edge", e.edge, *index);
  }
  void operator()(undo::ColumnCell& e) {
    if (SharedColumnStore* store = store_of(e.node_type)) {
      (void)make_private(*store).set(e.row, e.key, e.previous.value_or(Value::null()));
    }
  }
  void operator()(undo::ColumnSchema& e) {
    if (SharedColumnStore* store = store_of(e.node_type)) make_private(*store).restore_schema(e.schema, e.column_count);
  }
  void operator()(undo::TitleCell& e) {
    if (SharedColumnStore* store = store_of(e.node_type)) {
      make_private(*store).set_title(e.row, e.previous.value_or(Value::null()));
    }
  }
  void operator()(undo::RowRemoved& e) {
    if (SharedColumnStore* store = store_of(e.node_type)) make_private(*store).set_row_removed(e.row, false);
  }
  void operator()(undo::WriterStep& e) { e.undo->reverse(undo::UndoTarget{backend_, graph_}); }

  std::vector<InternedKey> touched;

 private:
  SharedColumnStore* store_of(InternedKey node_type) {
    touch(node_type);
    return backend_.column_store_mut(node_type);
  }
  void touch(InternedKey node_type) {
    if (std::find(touched.begin(), touched.end(), node_type) == touched.end()) touched.push_back(node_type);
  }

  GraphBackend& backend_;
  dir_graph::DirGraph* graph_;  // may be null; not owned
};

}  // namespace

std::vector<InternedKey> replay_undo(GraphBackend& backend, undo::UndoJournal journal, dir_graph::DirGraph* graph) {
  journal.captured_nodes.clear();
  journal.captured_edges.clear();
  journal.captured_types.clear();
  Replayer replayer(backend, graph);
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) std::visit(replayer, *entry);
  return std::move(replayer.touched);
}

}  // namespace ombrel::graph::storage::backend
