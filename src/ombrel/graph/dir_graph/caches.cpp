#include "ombrel/graph/dir_graph/caches.hpp"

#include <mutex>
#include <unordered_set>

#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::dir_graph {

namespace {

std::shared_ptr<const EdgeTypeCounts> count_edges(const DirGraph& graph) {
  std::unordered_map<InternedKey, std::uint64_t, storage::InternedKeyHash> by_key;
  for (const auto& [source, target, conn_type] : graph.backend.edge_endpoint_keys()) ++by_key[conn_type];
  auto counts = std::make_shared<EdgeTypeCounts>();
  for (const auto& [key, count] : by_key) {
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

}  // namespace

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
