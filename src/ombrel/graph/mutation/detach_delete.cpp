#include "ombrel/graph/mutation/detach_delete.hpp"

#include <string>
#include <vector>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/deletion_undo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_undo.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/mutation/deletion_upkeep.hpp"

namespace ombrel::graph::mutation {
namespace {

using dir_graph::DirGraph;
using storage::Direction;

// Removes every relationship of the nodes, each once; gives how many.
std::expected<std::size_t, datatypes::OmError> remove_relationships(DirGraph& graph,
                                                                    const std::unordered_set<std::uint32_t>& nodes) {
  std::unordered_set<std::uint32_t> removed;
  std::vector<std::uint32_t> edges;
  for (const std::uint32_t node : nodes) {
    edges.clear();
    {
      const auto scope = graph.backend.begin_query();
      for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
        for (const auto& edge : graph.backend.edges_directed(node, direction)) edges.push_back(edge.edge);
      }
    }
    for (const std::uint32_t edge : edges) {
      if (!removed.insert(edge).second) continue;
      if (auto gone = graph.backend.remove_edge(edge); !gone) {
        forget_relationship_caches(graph);
        return std::unexpected(std::move(gone.error()));
      }
    }
  }
  if (!removed.empty()) forget_relationship_caches(graph);
  return removed.size();
}

DeletedNodes survey(const DirGraph& graph, const std::unordered_set<std::uint32_t>& nodes) {
  DeletedNodes deleted{nodes, {}, {}, {}};
  const auto scope = graph.backend.begin_query();
  for (const std::uint32_t node : nodes) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const auto name = graph.interner.try_resolve(view->node().node_type);
    if (!name) continue;  // every stored type is interned in a consistent graph
    auto [entry, added] = deleted.ids_by_type.try_emplace(std::string(*name));
    if (added) deleted.affected_types.push_back(entry->first);
    entry->second.emplace_back(view->id().into_owned(), node);
  }
  return deleted;
}

// The types whose id index holds exactly as many ids as the type has nodes.
void note_complete_id_types(const DirGraph& graph, DeletedNodes& deleted) {
  for (const std::string& type : deleted.affected_types) {
    const auto& pairs = deleted.ids_by_type.at(type);
    const auto entry = graph.id_indices.lookup_exact_with_len(type, pairs.front().first);
    const auto nodes = graph.type_indices.get(type);
    if (entry.has_value() && nodes.has_value() && entry->second == nodes->size()) deleted.complete_id_types.insert(type);
  }
}

bool captures_labels(const DirGraph& graph) {
  const auto* recording = std::get_if<storage::backend::RecordingGraph>(&graph.backend.storage());
  return recording != nullptr && recording->before_images;
}

void remove_embeddings(DirGraph& graph, std::uint32_t node, bool journal) {
  for (auto& [key, store] : graph.embeddings) {
    if (!store->node_to_slot().contains(node)) continue;
    auto removed = graph.embedding_store_mut(key.first, key.second)->remove_embedding(node);
    if (removed.has_value() && journal) {
      dir_graph::push_undo(graph, dir_graph::EmbeddingRemoved{
                                      node, key, std::make_shared<const schema::RemovedEmbedding>(std::move(*removed))});
    }
  }
}

void remove_documents(DirGraph& graph, std::uint32_t node, bool journal) {
  for (auto& [key, store] : graph.text_indexes) {
    const bool held = dir_graph::text_index_store_mut(graph, key)->remove_document(node);
    if (held && journal) dir_graph::push_undo(graph, dir_graph::TextDocRemoved{node, key});
  }
}

void remove_timeseries(DirGraph& graph, std::uint32_t node, bool journal) {
  auto entry = graph.node_timeseries.extract(node);
  if (!entry.empty() && journal) {
    dir_graph::push_undo(graph, dir_graph::TimeseriesRemoved{
                                    node, std::make_shared<const schema::NodeTimeseries>(std::move(entry.mapped()))});
  }
}

}  // namespace

void forget_relationship_caches(DirGraph& graph) {
  dir_graph::invalidate_edge_type_counts_cache(graph);
  graph.connection_types.clear();
}

std::expected<std::pair<std::size_t, std::size_t>, datatypes::OmError> detach_delete_nodes(
    DirGraph& graph, const std::unordered_set<std::uint32_t>& nodes) {
  if (nodes.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
  const auto relationships = remove_relationships(graph, nodes);
  if (!relationships) return std::unexpected(relationships.error());
  DeletedNodes deleted = survey(graph, nodes);
  note_complete_id_types(graph, deleted);
  const bool labels = captures_labels(graph);
  const bool journal = dir_graph::undo_open(graph);
  for (const std::uint32_t node : nodes) {
    auto names = labels ? dir_graph::secondary_label_names(graph, node) : std::vector<std::string>{};
    if (auto gone = graph.backend.remove_node(node); !gone) return std::unexpected(std::move(gone.error()));
    if (labels) graph.backend.backfill_node_before_labels(node, std::move(names));
    if (!graph.embeddings.empty()) remove_embeddings(graph, node, journal);
    if (!graph.text_indexes.empty()) remove_documents(graph, node, journal);
    remove_timeseries(graph, node, journal);
  }
  remove_deleted_from_indexes(graph, deleted);
  return std::pair{nodes.size(), *relationships};
}

}  // namespace ombrel::graph::mutation
