/*
 * Journals that a node's text index record was touched and, on rollback, looks the store up afresh
 * by its index and marks the node's document as restored there.
 */
#include "ombrel/graph/dir_graph/text_index_undo.hpp"

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/deletion_undo.hpp"
#include "ombrel/graph/dir_graph/detail/graph_undo_step.hpp"

namespace ombrel::graph::dir_graph {

void push_undo(DirGraph& graph, TextIndexTouched record) {
  detail::push_graph_undo(graph.backend.open_undo_journal(), std::move(record));
}

void reverse(DirGraph& graph, const TextIndexTouched& record) {
  if (auto* store = text_index_store_mut(graph, record.index)) store->note_document_restored(record.node);
}

}  // namespace ombrel::graph::dir_graph
