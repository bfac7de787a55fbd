#include "ombrel/graph/dir_graph/caches.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::dir_graph {

namespace {

std::shared_ptr<const EdgeTypeCounts> count_edges(const DirGraph& graph) {
  auto counts = std::make_shared<EdgeTypeCounts>();
  for (const auto& [key, count] : graph.backend.edge_counts_by_type()) {
    // Every edge's key is registered; a key that is not would be an inconsistent graph.
    if (const auto name = graph.interner.try_resolve(key)) counts->emplace(*name, count);
  }
  return counts;
}

std::optional<std::uint64_t> nonzero(std::uint64_t count) {
  return count == 0 ? std::nullopt : std::optional<std::uint64_t>(count);
}

std::uint64_t count_distinct(const DirGraph& graph, std::string_view node_type, const storage::TypeNodesRef& nodes,
                             std::string_view property) {
  const InternedKey key = InternedKey::from_name(property);
  std::unordered_set<datatypes::Value, datatypes::ValueHash> values;
  for (const std::uint32_t node : nodes) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    if (auto value = view->resolved_field(node_type, property, key)) values.insert(std::move(*value).into_owned());
  }
  return values.size();
}

bool is_title_or_name(std::string_view property) { return property == "title" || property == "name"; }

// Whether a write of `reach` may change the distinct values of `entry`: a new node of its
// type, or a write of its property under any name the type resolves to it ("name" also
// writes the title).
bool may_change(const DirGraph& graph, const TypeProperty& entry, const WriteReach& reach) {
  if (reach.node_types.contains(entry.first)) return true;
  return std::ranges::any_of(reach.properties, [&](const std::string& written) {
    const std::string_view canonical = graph.resolve_alias(entry.first, written);
    return entry.second == written || entry.second == canonical ||
           (is_title_or_name(canonical) && is_title_or_name(entry.second));
  });
}

}  // namespace

void advance_generation(DirGraph& graph, const WriteReach& reach) {
  NdvCache& cache = *graph.ndv_cache;
  std::unique_lock lock(cache.mutex);
  // A type with a parent may count its nodes under the parent too: new nodes then reach further.
  const bool narrow = !reach.everything && (reach.node_types.empty() || graph.parent_types->empty());
  if (cache.generation == graph.generation && narrow) {
    std::erase_if(cache.counts, [&](const auto& entry) { return may_change(graph, entry.first, reach); });
    cache.generation = graph.generation + 1;
  }
  ++graph.generation;
}

std::shared_ptr<const EdgeTypeCounts> get_edge_type_counts(const DirGraph& graph) {
  if (auto cached = graph.edge_type_counts_cache.get()) return std::move(*cached);
  auto counts = count_edges(graph);
  install_edge_type_counts(graph, counts);
  return counts;
}

bool has_edge_type_counts_cache(const DirGraph& graph) { return graph.edge_type_counts_cache.is_built(); }

void install_edge_type_counts(const DirGraph& graph, std::shared_ptr<const EdgeTypeCounts> counts) {
  graph.edge_type_counts_cache.set(std::move(counts));
}

void invalidate_edge_type_counts_cache(const DirGraph& graph) {
  graph.edge_type_counts_cache.reset();
  graph.type_connectivity_cache.reset();
}

std::optional<std::vector<schema::ConnectivityTriple>> get_type_connectivity(const DirGraph& graph) {
  return graph.type_connectivity_cache.get();
}

bool has_type_connectivity_cache(const DirGraph& graph) { return graph.type_connectivity_cache.is_built(); }

void install_type_connectivity(const DirGraph& graph, std::vector<schema::ConnectivityTriple> rows) {
  graph.type_connectivity_cache.set(std::move(rows));
}

std::optional<std::uint64_t> property_ndv(const DirGraph& graph, std::string_view node_type,
                                          std::string_view property) {
  const auto nodes = graph.type_indices.get(node_type);
  if (!nodes) return std::nullopt;
  const std::size_t node_count = nodes->size();
  if (node_count == 0 || node_count > kNdvMaxNodes) return std::nullopt;
  TypeProperty key{std::string(node_type), std::string(graph.resolve_alias(node_type, property))};
  NdvCache& cache = *graph.ndv_cache;
  {
    std::shared_lock lock(cache.mutex);
    if (cache.generation == graph.generation) {
      if (const auto found = cache.counts.find(key); found != cache.counts.end()) return nonzero(found->second);
    }
  }
  const std::uint64_t distinct = count_distinct(graph, node_type, *nodes, key.second);
  std::unique_lock lock(cache.mutex);
  if (cache.generation != graph.generation) {
    cache.counts.clear();
    cache.generation = graph.generation;
  }
  cache.counts.insert_or_assign(std::move(key), distinct);
  return nonzero(distinct);
}

}  // namespace ombrel::graph::dir_graph
