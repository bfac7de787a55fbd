/*
 * Builds a by-value summary of a graph from its type index, metadata maps, index list and storage
 * counters, without visiting individual nodes. Helpers produce the node type and index parts, both
 * sorted so that equal graphs do not differ by hash order.
 */
#include "ombrel/graph/introspection/schema_overview.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/index_listing.hpp"

namespace ombrel::graph::introspection {

using dir_graph::DirGraph;

namespace {

std::vector<std::pair<std::string, NodeTypeOverview>> node_type_overviews(const DirGraph& graph) {
  std::vector<std::pair<std::string, NodeTypeOverview>> types;
  for (const auto& [type, nodes] : graph.type_indices.iter()) {
    NodeTypeOverview overview{nodes.size(), {}};
    if (const auto found = graph.node_type_metadata->find(type); found != graph.node_type_metadata->end()) {
      overview.properties.insert(found->second.begin(), found->second.end());
    }
    types.emplace_back(std::string(type), std::move(overview));
  }
  // Only the names are compared, through the projection; the overview half of the pair has no
  // ordering.
  std::ranges::stable_sort(types, {}, &std::pair<std::string, NodeTypeOverview>::first);
  return types;
}

// Needs at least one label and one property, because front() on an empty vector is undefined. A
// composite index on city and age of Person gives "Person.(city, age)"; a deferred range index on
// age gives "Person.age [range] [deferred]".
std::string index_description(const IndexInfo& index) {
  const std::string& label = index.labels_or_types.front();
  const std::string& property = index.properties.front();
  std::string text;
  switch (index.kind) {
    case IndexKind::Equality: text = fmt::format("{}.{}", label, property); break;
    case IndexKind::Composite: text = fmt::format("{}.({})", label, fmt::join(index.properties, ", ")); break;
    case IndexKind::Range: text = fmt::format("{}.{} [range]", label, property); break;
    case IndexKind::Text: text = fmt::format("{}.{} [text]", label, property); break;
    case IndexKind::Vector: text = fmt::format("{}.{} [vector]", label, property); break;
  }
  return index.state == "DEFERRED" ? fmt::format("{} [deferred]", text) : text;
}

std::vector<std::string> index_descriptions(const DirGraph& graph) {
  std::vector<std::string> descriptions;
  for (const IndexInfo& index : collect_indexes_structured(graph)) descriptions.push_back(index_description(index));
  std::ranges::sort(descriptions);
  return descriptions;
}

}  // namespace

SchemaOverview compute_schema(const DirGraph& graph) {
  // Never read again, but it must stay a named local: its lifetime keeps the query scope open
  // until the returned summary has been built.
  const auto query = graph.backend.begin_query();
  return {node_type_overviews(graph), compute_connection_type_stats(graph), index_descriptions(graph),
          graph.backend.node_count(), graph.backend.edge_count()};
}

std::vector<std::string> collect_relationship_types(const DirGraph& graph) {
  // The set both merges the two sources and sorts them, so a name found in metadata and in the
  // counts comes out once.
  std::set<std::string> names;
  for (const auto& [name, info] : *graph.connection_type_metadata) names.insert(name);
  for (const auto& [name, count] : *dir_graph::get_edge_type_counts(graph)) names.insert(name);
  return {names.begin(), names.end()};
}

}  // namespace ombrel::graph::introspection
