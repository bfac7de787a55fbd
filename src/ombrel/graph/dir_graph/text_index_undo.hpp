#pragma once
#include <cstdint>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// A write changed the freshness record of the text index of (node type, property) for the
// node. A rollback marks the node changed again, so that the index re-reads the restored text
// even when a refresh took in the rolled-back one meanwhile.
struct TextIndexTouched {
  std::uint32_t node;
  TypeProperty index;
};

// Appends the record to the storage's open undo journal; nothing when none is open.
void push_undo(DirGraph& graph, TextIndexTouched record);
// The reversal, as a rollback runs it: nothing when the index is gone or does not cover the
// node's slot.
void reverse(DirGraph& graph, const TextIndexTouched& record);

}  // namespace ombrel::graph::dir_graph
