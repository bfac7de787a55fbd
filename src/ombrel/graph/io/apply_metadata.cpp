/*
 * Moves the contents of a loaded metadata record into a graph, replacing the matching fields one
 * by one. Ordered maps are rebuilt as the hash maps the graph uses, some of them behind shared
 * pointers. Order matters towards the end: ontology closures are rebuilt after the ontology is in
 * place, and connectivity comes last because it depends on the connection metadata, the edge
 * counts and the storage's edge total. The storage must therefore already hold its edges when this
 * runs.
 */
#include "ombrel/graph/io/apply_metadata.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::io {
namespace {

using dir_graph::DirGraph;
using dir_graph::TextMap;

// Keys of a std::map are const and have to be copied; only the values are moved. Passing the size
// up front avoids rehashing while the entries go in.
template <class T>
TextMap<T> unordered(std::map<std::string, T>&& ordered) {
  TextMap<T> out(ordered.size());
  for (auto& [key, value] : ordered) out.emplace(key, std::move(value));
  return out;
}

// Creates a new map object each time, so a holder of the graph's previous pointer keeps the old
// contents unchanged.
template <class T>
std::shared_ptr<TextMap<T>> shared(std::map<std::string, T>&& ordered) {
  return std::make_shared<TextMap<T>>(unordered(std::move(ordered)));
}

// A stored list can be trusted unless every count is zero while edges exist.
bool usable(const std::vector<schema::ConnectivityTriple>& rows, const DirGraph& graph) {
  // With 12 edges in storage, rows counting 0 and 0 are rejected, while 0 and 3 are accepted
  // because one nonzero count is enough. An empty list is accepted as it stands.
  return rows.empty() || graph.backend.edge_count() == 0 ||
         std::ranges::any_of(rows, [](const auto& row) { return row.count != 0; });
}

// One row per (source, connection, target) of the connection type metadata, each carrying
// the connection type's total edge count.
void derive_connectivity_rows(DirGraph& graph) {
  if (graph.connection_type_metadata->empty()) return;
  const auto counts = graph.edge_type_counts_cache.get();
  // Covers both an absent cache entry and a null pointer inside it; without counts no rows are
  // derived.
  if (!counts || !*counts) return;
  std::vector<schema::ConnectivityTriple> rows;
  for (const auto& [conn, info] : *graph.connection_type_metadata) {
    const auto found = (*counts)->find(conn);
    // A connection type missing from the counts still gets its rows, with a count of zero.
    const std::uint64_t n = found == (*counts)->end() ? 0 : found->second;
    // Sources {A, B} and targets {C, D} with 10 edges give four rows of 10 each. The counts must
    // not be summed, and a row does not prove that its pair is really connected.
    for (const auto& source : info.source_types) {
      for (const auto& target : info.target_types) rows.push_back({source, conn, target, n});
    }
  }
  if (!rows.empty()) dir_graph::install_type_connectivity(graph, std::move(rows));
}

}  // namespace

void apply_to_with(FileMetadata metadata, DirGraph& graph, bool derive_connectivity) {
  graph.schema_definition = std::move(metadata.schema_definition);
  graph.property_index_keys = std::move(metadata.property_index_keys);
  graph.composite_index_keys = std::move(metadata.composite_index_keys);
  graph.range_index_keys = std::move(metadata.range_index_keys);
  graph.unique_constraint_keys = std::move(metadata.unique_constraint_keys);
  graph.constraint_names = {metadata.constraint_names.begin(), metadata.constraint_names.end()};
  graph.ddl_unique_constraints = {metadata.ddl_unique_constraints.begin(), metadata.ddl_unique_constraints.end()};
  graph.ddl_not_null_constraints = {metadata.ddl_not_null_constraints.begin(),
                                    metadata.ddl_not_null_constraints.end()};
  graph.ddl_property_type_constraints = std::move(metadata.ddl_property_type_constraints);
  graph.rel_ddl_not_null_constraints = {metadata.rel_ddl_not_null_constraints.begin(),
                                        metadata.rel_ddl_not_null_constraints.end()};
  graph.rel_ddl_property_type_constraints = std::move(metadata.rel_ddl_property_type_constraints);
  graph.node_type_metadata = shared(std::move(metadata.node_type_metadata));
  graph.connection_type_metadata = shared(std::move(metadata.connection_type_metadata));
  graph.id_field_aliases = shared(std::move(metadata.id_field_aliases));
  graph.title_field_aliases = shared(std::move(metadata.title_field_aliases));
  graph.auto_vacuum_threshold = metadata.auto_vacuum_threshold;
  graph.parent_types = shared(std::move(metadata.parent_types));
  graph.ontology = std::make_shared<const ontology::OntologyStore>(std::move(metadata.ontology));
  // Cleared first because emplace leaves an existing label's state as it was.
  graph.managed_labels.clear();
  for (const auto& [label, state] : metadata.managed_labels) {
    // The two enums share a name but are distinct types, so the state is translated by hand;
    // anything other than Open becomes Closed.
    graph.managed_labels.emplace(label, state == ontology::ManagedLabelState::Open ? dir_graph::ManagedLabelState::Open
                                                                                : dir_graph::ManagedLabelState::Closed);
  }
  graph.table_property_meta = std::move(metadata.table_property_meta);
  graph.property_shapes = std::move(metadata.property_shapes);
  // The closures are derived state: a collision among the ontology's names leaves the graph
  // without them, which the next ontology write rebuilds.
  (void)dir_graph::rebuild_ontology_closures(graph);
  graph.graph_instructions = {metadata.graph_instructions.begin(), metadata.graph_instructions.end()};
  graph.user_schema_version = metadata.user_schema_version;
  graph.checkpoint_lsn = metadata.checkpoint_lsn;
  graph.cdc_handoff = metadata.cdc_handoff;
  graph.spatial_configs = unordered(std::move(metadata.spatial_configs));
  graph.timeseries_configs = unordered(std::move(metadata.timeseries_configs));
  graph.temporal_node_configs = unordered(std::move(metadata.temporal_node_configs));
  graph.temporal_edge_configs = unordered(std::move(metadata.temporal_edge_configs));
  // Goes before the connectivity step, whose fallback reads the graph's cached counts. If the
  // record has none, the graph's counts are left alone.
  if (metadata.edge_type_counts) {
    dir_graph::install_edge_type_counts(graph, std::make_shared<const dir_graph::EdgeTypeCounts>(
                                                   metadata.edge_type_counts->begin(), metadata.edge_type_counts->end()));
  }
  // Usable stored rows win whatever the flag says. If they are missing or rejected and
  // derive_connectivity is false, no connectivity is installed here.
  if (metadata.type_connectivity && usable(*metadata.type_connectivity, graph)) {
    dir_graph::install_type_connectivity(graph, std::move(*metadata.type_connectivity));
  } else if (derive_connectivity) {
    derive_connectivity_rows(graph);
  }
}

}  // namespace ombrel::graph::io
