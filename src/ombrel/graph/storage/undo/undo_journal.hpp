#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/dir_graph/type_schema.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "ombrel/graph/storage/undo/index_set.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}
namespace ombrel::graph::storage::backend {
class GraphBackend;
}

namespace ombrel::graph::storage::undo {

using datatypes::Value;
using dir_graph::EdgeData;
using dir_graph::NodeData;
using dir_graph::TypeSchema;

struct NodeAdded {
  std::uint32_t node;
  InternedKey node_type;
};
struct NodeBefore {
  std::uint32_t node;
  NodeData record;
};
struct NodeRemoved {
  std::uint32_t node;
  NodeData record;
};
// The edges edge, edge + 1, ..., edge + count - 1, added in that order: the slots a run of
// new relationships takes one after another make one entry.
struct EdgeAdded {
  std::uint32_t edge;
  std::uint32_t count = 1;
};
struct EdgeBefore {
  std::uint32_t edge;
  EdgeData record;
};
struct EdgeRemoved {
  std::uint32_t edge;
  std::uint32_t source;
  std::uint32_t target;
  EdgeData record;
};
// A column cell before a write; absent when the cell held nothing.
struct ColumnCell {
  std::uint32_t row;
  InternedKey node_type;
  InternedKey key;
  std::optional<Value> previous;
};
// A store's schema and column count before a write added columns.
struct ColumnSchema {
  InternedKey node_type;
  std::size_t column_count;
  std::shared_ptr<const TypeSchema> schema;
};
struct TitleCell {
  std::uint32_t row;
  InternedKey node_type;
  std::optional<Value> previous;
};
struct RowRemoved {
  std::uint32_t row;
  InternedKey node_type;
};

// What undoing one entry leaves for the repairs after the replay, by node-type key: an entry
// touches at most two types.
struct ReplayNotes {
  std::optional<InternedKey> id_index_type;                      // a node of the type came or went
  std::array<std::optional<InternedKey>, 2> unique_index_types;  // records or cells of the types changed
  bool reinserted = false;                                       // a node or edge came back on another slot

  void note_unique(InternedKey node_type) {
    if (!unique_index_types[0].has_value()) {
      unique_index_types[0] = node_type;
    } else if (unique_index_types[0] != node_type) {
      unique_index_types[1] = node_type;
    }
  }
};

// What a rollback hands a writer's reversal: the storage being rolled back, when the rollback
// runs for a graph container that container (which owns `storage`), and the entry's notes.
struct UndoTarget {
  backend::GraphBackend& storage;
  dir_graph::DirGraph* graph;  // may be null: a bare storage rolled back on its own; not owned
  ReplayNotes& notes;
};

// The reversal of one step taken by a writer above the storage layer (the graph container, its
// indexes, the bulk writer). The storage keeps it in order among its own entries and never
// looks inside; the payload is the writer's own. Shared and immutable, so a journal may be
// copied with its storage.
class WriterUndo {
 public:
  virtual ~WriterUndo() = default;
  // Undoes the step. Every entry appended after this one has already been undone.
  virtual void reverse(const UndoTarget& target) const = 0;
};

// A writer's step in the journal.
struct WriterStep {
  std::shared_ptr<const WriterUndo> undo;
};

// One reversible step of a statement: the storage's own kinds, or a writer's step carrying
// its reversal.
using UndoEntry = std::variant<NodeAdded, NodeBefore, NodeRemoved, EdgeAdded, EdgeBefore, EdgeRemoved, ColumnCell,
                               ColumnSchema, TitleCell, RowRemoved, WriterStep>;

// The undo entries of one running statement, in the order the changes were made, and the
// nodes and edges that already have a pre-image (or were created) in it. Owned by one storage.
struct UndoJournal {
  std::vector<UndoEntry> entries;
  IndexSet captured_nodes;
  IndexSet captured_edges;
  // Node types whose column store a writer has already captured in this statement; kept for
  // the writers, the storage never reads it.
  std::unordered_set<InternedKey, InternedKeyHash> captured_types;
};

// Makes room for `count` more entries: a write whose reversal is appended after it calls this
// first. Does nothing when `journal` is null.
void reserve_entries(UndoJournal* journal, std::size_t count = 1);

// Appends a writer's step after every entry so far; does nothing when `journal` is null (no
// statement records undo).
void append_writer_step(UndoJournal* journal, std::shared_ptr<const WriterUndo> undo);

// What a property write will touch: one key, or the keys of a whole-row replacement.
using CaptureScope = std::variant<InternedKey, std::span<const InternedKey>>;

// The previous contents of the cells a write will change, and the schema when the write adds
// a column.
struct ColumnarPreImages {
  std::vector<std::pair<InternedKey, std::optional<Value>>> cells;
  std::shared_ptr<const TypeSchema> schema;  // null unless a key of the scope has no column
  std::size_t column_count = 0;

  static ColumnarPreImages capture(const ColumnStore& store, std::uint32_t row, CaptureScope scope);
  // Appends ColumnSchema (when a schema was kept) and then one ColumnCell per cell.
  void record(UndoJournal& journal, InternedKey node_type, std::uint32_t row) &&;
};

// The capture hooks, given the storage's journal (nullptr: nothing to do), the node's current
// record (nullptr: not live) and the storage's store map.
void capture_node_weight(UndoJournal* journal, std::uint32_t node, const NodeData* record);
void capture_edge_weight(UndoJournal* journal, std::uint32_t edge, const EdgeData* record);
void capture_property_pre_image(UndoJournal* journal, std::uint32_t node, const NodeData* record,
                                const ColumnStoreMap& stores, CaptureScope scope);
// Marks a node created in the statement and appends NodeAdded.
void note_node_added(UndoJournal* journal, std::uint32_t node, InternedKey node_type);
// Marks an edge created in the statement and appends EdgeAdded, or lengthens the last entry
// when it is the run of added edges that ends just before `edge`.
void note_edge_added(UndoJournal* journal, std::uint32_t edge);

// The row's previous title: the title column's cell, else the mapped base's.
std::optional<Value> previous_title(const ColumnStore& store, std::uint32_t row);

}  // namespace ombrel::graph::storage::undo
