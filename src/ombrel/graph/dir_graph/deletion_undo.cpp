/*
 * Records what a node deletion took out of the graph's side stores and puts it back on rollback.
 * Each push_undo overload wraps its record in a step on the storage's open undo journal, and that
 * step later calls the reverse overload of the same record type. Reversals look their store or
 * index up again by key, and skip the work when it is gone.
 */
#include "ombrel/graph/dir_graph/deletion_undo.hpp"

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/detail/unshare.hpp"
#include "ombrel/graph/dir_graph/detail/graph_undo_step.hpp"

namespace ombrel::graph::dir_graph {
namespace {

template <class Record>
void push(DirGraph& graph, Record record) {
  detail::push_graph_undo(graph.backend.open_undo_journal(), std::move(record));
}

}  // namespace

void push_undo(DirGraph& graph, TimeseriesRemoved record) { push(graph, std::move(record)); }
void push_undo(DirGraph& graph, EmbeddingRemoved record) { push(graph, std::move(record)); }
void push_undo(DirGraph& graph, TextDocRemoved record) { push(graph, std::move(record)); }
void push_undo(DirGraph& graph, ClaimsRemoved record) { push(graph, std::move(record)); }
void push_undo(DirGraph& graph, IdIndexEvicted record) { push(graph, std::move(record)); }

void reverse(DirGraph& graph, const TimeseriesRemoved& record) {
  // Copies the series, as the record is const and its snapshot may have other holders.
  graph.node_timeseries.insert_or_assign(record.node, *record.timeseries);
}

void reverse(DirGraph& graph, const EmbeddingRemoved& record) {
  if (auto* store = graph.embedding_store_mut(record.store.first, record.store.second)) {
    store->restore_embedding(record.node, *record.embedding);
  }
}

void reverse(DirGraph& graph, const TextDocRemoved& record) {
  if (auto* store = text_index_store_mut(graph, record.index)) store->note_document_restored(record.node);
}

void reverse(DirGraph& graph, const ClaimsRemoved& record) {
  const auto index = graph.unique_indices.find(record.key);
  if (index == graph.unique_indices.end()) return;
  // Overwrites the current holder: if node 7 lost a claim and node 9 holds those values now, the
  // entry goes back to 7.
  for (const auto& [values, node] : record.claims) index->second.insert_or_assign(values, node);
}

void reverse(DirGraph& graph, const IdIndexEvicted& record) { graph.id_indices.remove(record.node_type); }

algorithms::TextIndexStore* text_index_store_mut(DirGraph& graph, const TypeProperty& key) {
  const auto found = graph.text_indexes.find(key);
  if (found == graph.text_indexes.end()) return nullptr;
  // Unsharing may put a new store into the map, so a pointer obtained earlier can refer to the
  // former, still shared one.
  return &detail::unshare(found->second);
}

}  // namespace ombrel::graph::dir_graph
