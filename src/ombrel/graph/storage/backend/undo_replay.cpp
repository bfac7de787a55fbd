/*
 * Rolls a statement back by applying its undo journal to the storage, newest entry first. Each
 * entry is dispatched by its type to one overload of a visitor, which restores the earlier state
 * and notes the node types it touched. The replay loop gathers those notes from entry to entry and
 * returns the types without duplicates, for the repair of derived indexes.
 */
#include "ombrel/graph/storage/backend/undo_replay.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace ombrel::graph::storage::backend {

namespace {

// A removed node or edge that the storage puts back on another slot keeps its derived
// entries (indexes, anchors) pointing at the slot it had.
void note_reinsert(undo::ReplayNotes& notes, const char* what, std::uint32_t saved, std::uint32_t given) {
  if (saved == given) return;
  notes.reinserted = true;
  fmt::print(stderr,
             "[ombrel] statement rollback re-inserted a {} on slot {} instead of {}; derived indexes for that {} may "
             "be stale. Please report this with the failing query.\n",
             what, given, saved, what);
}

// Visitor over the alternatives of UndoEntry. It keeps only references to the target, so the
// target must outlive it, and it moves records out of the entries, so an entry can be replayed
// just once.
class EntryReplay {
 public:
  explicit EntryReplay(const undo::UndoTarget& target) : target_(target), backend_(target.storage) {}

  void operator()(undo::NodeAdded& e) {
    target_.notes.id_index_type = e.node_type;
    target_.notes.note_unique(e.node_type);
    (void)backend_.remove_node(e.node);
  }
  void operator()(undo::NodeBefore& e) {
    // The type is read before the record is overwritten: if the statement changed it, both the
    // type being left and the one restored must be noted.
    if (const std::optional<InternedKey> current = backend_.node_type_of(e.node)) target_.notes.note_unique(*current);
    target_.notes.note_unique(e.record.node_type);
    if (NodeData* record = backend_.node_weight_mut(e.node)) {
      *record = std::move(e.record);
      backend_.node_written(e.node);
    }
  }
  void operator()(undo::NodeRemoved& e) {
    // The notes are taken first because add_node receives the record by move.
    target_.notes.id_index_type = e.record.node_type;
    target_.notes.note_unique(e.record.node_type);
    if (const auto index = backend_.add_node(std::move(e.record))) note_reinsert(target_.notes, "node", e.node, *index);
  }
  void operator()(undo::EdgeAdded& e) {
    // Removes the run from its highest index down: edge 10 with count 3 removes 12, 11, then 10.
    // Testing before the decrement keeps the unsigned counter correct for a count of 0.
    for (std::uint32_t i = e.count; i-- > 0;) (void)backend_.remove_edge(e.edge + i);
  }
  void operator()(undo::EdgeBefore& e) {
    if (EdgeData* record = backend_.edge_weight_mut(e.edge)) *record = std::move(e.record);
  }
  void operator()(undo::EdgeRemoved& e) {
    if (const auto index = backend_.add_edge(e.source, e.target, std::move(e.record))) {
      note_reinsert(target_.notes, "edge", e.edge, *index);
    }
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
  void operator()(undo::WriterStep& e) { e.undo->reverse(target_); }

 private:
  SharedColumnStore* store_of(InternedKey node_type) {
    // Noted before the lookup, so the type is reported even when it has no column store to change.
    target_.notes.note_unique(node_type);
    return backend_.column_store_mut(node_type);
  }

  const undo::UndoTarget& target_;
  GraphBackend& backend_;
};

void add_once(std::vector<InternedKey>& keys, const std::optional<InternedKey>& key) {
  if (key.has_value() && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
}

}  // namespace

void replay_entry(undo::UndoEntry& entry, const undo::UndoTarget& target) { std::visit(EntryReplay(target), entry); }

std::vector<InternedKey> replay_undo(GraphBackend& backend, undo::UndoJournal journal, dir_graph::DirGraph* graph) {
  std::vector<InternedKey> touched;
  // Later entries build on the state earlier ones left: an edge added to a newly added node must
  // go before the node does.
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
    // Each entry gets fresh notes, since id_index_type has room for one type and the next entry
    // would overwrite it.
    undo::ReplayNotes notes;
    replay_entry(*entry, undo::UndoTarget{backend, graph, notes});
    add_once(touched, notes.id_index_type);
    for (const auto& key : notes.unique_index_types) add_once(touched, key);
  }
  return touched;
}

}  // namespace ombrel::graph::storage::backend
