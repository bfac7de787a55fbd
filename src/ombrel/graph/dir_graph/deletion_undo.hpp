#pragma once
#include <cstdint>
#include <memory>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/schema/type_configs.hpp"

namespace ombrel::graph::dir_graph {

// What deleting a node took out of the graph besides its record and index entries, kept so
// that a statement rollback can put it back.
struct TimeseriesRemoved {
  std::uint32_t node;
  std::shared_ptr<const schema::NodeTimeseries> timeseries;
};
struct EmbeddingRemoved {
  std::uint32_t node;
  TypeProperty store;  // the embedding store's (node type, property)
  std::shared_ptr<const schema::RemovedEmbedding> embedding;
};
// The node's document left the text index of (node type, property).
struct TextDocRemoved {
  std::uint32_t node;
  TypeProperty index;
};
// Unique claims of deleted nodes, taken out of the unique index of `key`.
struct ClaimsRemoved {
  TypeProperties key;
  std::vector<std::pair<CompositeValue, std::uint32_t>> claims;
};
// The type's id index lost deleted nodes' ids; a rollback drops it so that it is rebuilt from
// the restored nodes when next needed.
struct IdIndexEvicted {
  std::string node_type;
};

// Appends the record to the storage's open undo journal; nothing when none is open.
void push_undo(DirGraph& graph, TimeseriesRemoved record);
void push_undo(DirGraph& graph, EmbeddingRemoved record);
void push_undo(DirGraph& graph, TextDocRemoved record);
void push_undo(DirGraph& graph, ClaimsRemoved record);
void push_undo(DirGraph& graph, IdIndexEvicted record);

// The reversals, as a rollback runs them.
void reverse(DirGraph& graph, const TimeseriesRemoved& record);
void reverse(DirGraph& graph, const EmbeddingRemoved& record);
void reverse(DirGraph& graph, const TextDocRemoved& record);
void reverse(DirGraph& graph, const ClaimsRemoved& record);
void reverse(DirGraph& graph, const IdIndexEvicted& record);

// The text index store of the key for change: a store other copies of the graph share is
// copied first. nullptr when there is none.
algorithms::TextIndexStore* text_index_store_mut(DirGraph& graph, const TypeProperty& key);

}  // namespace ombrel::graph::dir_graph
