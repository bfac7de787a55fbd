/*
 * Reports on and removes the vector indexes kept by a graph's embedding stores. Listing only reads
 * the stores and derives each status from counts, while dropping resolves a column name to one
 * store and then records the operation.
 */
#include "ombrel/graph/algorithms/vector_index_registry.hpp"

#include <algorithm>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::algorithms {
namespace {

constexpr std::string_view kEmbSuffix = "_emb";

// Cuts at most one ending: "title_emb" gives "title", "similarity" stays whole. The result is a
// view into the argument, so the listing copies it.
std::string_view column_of(std::string_view property) {
  return property.ends_with(kEmbSuffix) ? property.substr(0, property.size() - kEmbSuffix.size()) : property;
}

}  // namespace

std::vector<VectorIndexStatus> list_vector_indexes(const dir_graph::DirGraph& graph) {
  std::vector<VectorIndexStatus> statuses;
  for (const auto& [key, store] : graph.embeddings) {
    VectorIndexStatus status{key.first, std::string(column_of(key.second))};
    status.pending = store->freshness().backlog(store->len());
    // Compares counts, not nodes: 10 nodes and 7 vectors give 3. The size test keeps the
    // subtraction from going below zero.
    if (const auto nodes = graph.type_indices.get(key.first); nodes && nodes->size() > store->len()) {
      status.unembedded = nodes->size() - store->len();
    }
    status.has_index = store->has_index();
    status.stale = status.pending != 0;
    statuses.push_back(std::move(status));
  }
  // Stores "title" and "title_emb" of one type both show as "title"; the stable sort leaves such
  // ties in iteration order.
  std::stable_sort(statuses.begin(), statuses.end(), [](const VectorIndexStatus& a, const VectorIndexStatus& b) {
    return a.node_type != b.node_type ? a.node_type < b.node_type : a.column < b.column;
  });
  return statuses;
}

bool drop_vector_index(dir_graph::DirGraph& graph, std::string_view node_type, std::string_view column) {
  // A store of a text column carries the "_emb" ending; a store named plainly (such as
  // "similarity") is found under the name itself.
  schema::EmbeddingStore* store = graph.embedding_store_mut(node_type, std::string(column) + std::string(kEmbSuffix));
  // Reached only without a suffixed store; a suffixed store that has no index still ends the
  // lookup, and the result is false.
  if (store == nullptr) store = graph.embedding_store_mut(node_type, column);
  const bool dropped = store != nullptr && store->drop_index();
  graph.backend.note_recorded_declaration(wal::DropVectorIndex{std::string(node_type), std::string(column)});
  return dropped;
}

}  // namespace ombrel::graph::algorithms
