/*
 * Builds sorted per-connection-type records by one of two routes. When the graph has connection
 * type metadata, the records come from it and the edge type counts, and missing endpoint types are
 * filled in afterwards. Otherwise the edges are walked in blocks, tallied by interned keys, folded
 * per connection type and turned into names last. Both routes drop the audit names from the
 * properties and sort the records by name, which hides the order of the hash maps used on the way.
 */
#include "ombrel/graph/introspection/connection_stats.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/detail/endpoint_type_counts.hpp"
#include "ombrel/graph/introspection/detail/live_edges.hpp"

namespace ombrel::graph::introspection {

using dir_graph::DirGraph;
using storage::InternedKey;
using storage::InternedKeyHash;

namespace {

using KeySet = std::unordered_set<InternedKey, InternedKeyHash>;
// Connection type name → (source type names, target type names).
using EndpointMap = decltype(DerivedEdgeStats::endpoint_types);

bool is_audit_name(std::string_view name) { return name == "git_sha" || name == "modified_by" || name == "updated_at"; }

template <class Names>
std::vector<std::string> sorted_names(const Names& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::ranges::sort(out);
  return out;
}

// The names of `keys` the interner knows, sorted.
std::vector<std::string> resolved_names(const storage::StringInterner& names, const KeySet& keys) {
  std::vector<std::string> out;
  for (const InternedKey key : keys) {
    if (const auto name = names.try_resolve(key)) out.emplace_back(*name);
  }
  std::ranges::sort(out);
  return out;
}

// Takes the list by value so callers can move theirs in; erasing keeps the remaining names in
// order, so a sorted list stays sorted.
std::vector<std::string> without_audit_names(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return is_audit_name(name); });
  return names;
}

// The keys of a std::map, already in byte order.
std::vector<std::string> declared_property_names(const std::map<std::string, std::string>& property_types) {
  std::vector<std::string> out;
  for (const auto& [name, type] : property_types) out.push_back(name);
  return without_audit_names(std::move(out));
}

void sort_by_name(std::vector<ConnectionTypeStats>& records) {
  std::ranges::sort(records, {}, &ConnectionTypeStats::connection_type);
}

// The endpoint types of every connection type among the first kEndpointScanEdges edges.
EndpointMap scanned_endpoints(const DirGraph& graph) {
  struct Ends {
    KeySet sources;
    KeySet targets;
  };
  // Types are gathered as interned keys during the walk, so names are resolved once per distinct
  // type afterwards instead of once per edge.
  std::unordered_map<InternedKey, Ends, InternedKeyHash> by_key;
  std::size_t taken = 0;
  detail::visit_live_edges(graph.backend, [&](const detail::EdgeEnds& edge) {
    Ends& ends = by_key[edge.conn];
    if (const auto source = graph.backend.node_type_of(edge.source)) ends.sources.insert(*source);
    if (const auto target = graph.backend.node_type_of(edge.target)) ends.targets.insert(*target);
    // The edge is recorded before the limit is tested, so the edge numbered kEndpointScanEdges
    // still counts and the walk ends after it.
    return ++taken < kEndpointScanEdges;
  });
  EndpointMap endpoints;
  for (const auto& [key, ends] : by_key) {
    const auto conn = graph.interner.try_resolve(key);
    if (!conn) continue;
    auto& [sources, targets] = endpoints[std::string(*conn)];
    for (const InternedKey type : ends.sources) {
      if (const auto name = graph.interner.try_resolve(type)) sources.emplace(*name);
    }
    for (const InternedKey type : ends.targets) {
      if (const auto name = graph.interner.try_resolve(type)) targets.emplace(*name);
    }
  }
  return endpoints;
}

// Both lists must be empty: a record whose metadata names just its sources is left as declared,
// with no targets added.
bool lacks_endpoints(const ConnectionTypeStats& record) {
  return record.source_types.empty() && record.target_types.empty();
}

// Fills the endpoint lists of the records that have none, from the cached connectivity or a
// bounded scan of the edges.
void complete_endpoints(const DirGraph& graph, std::vector<ConnectionTypeStats>& records) {
  const auto cached = dir_graph::get_type_connectivity(graph);
  const EndpointMap endpoints =
      cached ? derive_edge_counts_from_triples(*cached).endpoint_types : scanned_endpoints(graph);
  for (ConnectionTypeStats& record : records) {
    if (!lacks_endpoints(record)) continue;
    const auto found = endpoints.find(record.connection_type);
    // A type whose edges all lie beyond the scan limit is not found here and keeps its empty
    // lists.
    if (found == endpoints.end()) continue;
    record.source_types = sorted_names(found->second.first);
    record.target_types = sorted_names(found->second.second);
  }
}

std::vector<ConnectionTypeStats> from_metadata(const DirGraph& graph) {
  const auto counts = dir_graph::get_edge_type_counts(graph);
  std::vector<ConnectionTypeStats> records;
  records.reserve(graph.connection_type_metadata->size());
  for (const auto& [name, info] : *graph.connection_type_metadata) {
    // A declared type that has no entry in the edge counts still gets a record, with count 0.
    const auto count = counts->find(name);
    records.push_back({name, count == counts->end() ? 0 : count->second, sorted_names(info.source_types),
                       sorted_names(info.target_types), declared_property_names(info.property_types)});
  }
  sort_by_name(records);
  // A type without edges could gain no endpoints, so it does not trigger the lookup or scan by
  // itself. One type that has edges but no endpoints is enough to start it, and the work is then
  // shared by all records that lack them.
  if (std::ranges::any_of(records, [](const auto& r) { return lacks_endpoints(r) && r.count > 0; })) {
    complete_endpoints(graph, records);
  }
  return records;
}

// The endpoint types of each edge of `block` into `keys`, each end's type written straight into
// its key. A memory or mapped storage's node table is read in place; other storages answer per end.
void endpoint_types_of(const storage::backend::GraphBackend& storage, std::span<const detail::EdgeEnds> block,
                       std::span<detail::EndpointTypes> keys) {
  if (const storage::StableGraph* table = storage.node_table()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      detail::EndpointTypes& key = keys[i];
      key.conn = block[i].conn;
      const dir_graph::NodeData* source = table->node(block[i].source);
      const dir_graph::NodeData* target = table->node(block[i].target);
      // Each field is assigned for every edge because the caller reuses the buffer between blocks;
      // a skipped field would keep the value of an earlier edge. A missing end gets the default
      // key, and the has flag tells it from a real type.
      key.source = source != nullptr ? source->node_type : InternedKey{};
      key.target = target != nullptr ? target->node_type : InternedKey{};
      key.has_source = source != nullptr;
      key.has_target = target != nullptr;
    }
    return;
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    detail::EndpointTypes& key = keys[i];
    key.conn = block[i].conn;
    const auto source = storage.node_type_of(block[i].source);
    const auto target = storage.node_type_of(block[i].target);
    key.source = source.value_or(InternedKey{});
    key.target = target.value_or(InternedKey{});
    key.has_source = source.has_value();
    key.has_target = target.has_value();
  }
}

// The property keys of each connection type's edges.
using PropertyKeys = std::unordered_map<InternedKey, KeySet, InternedKeyHash>;

void add_property_keys(const storage::backend::GraphBackend& storage, const detail::EdgeEnds& edge,
                       PropertyKeys& properties) {
  // The walk may hand over the edge's record directly; if it does not, the storage is asked for it
  // by edge id.
  const dir_graph::EdgeData* record = edge.record != nullptr ? edge.record : storage.edge_weight(edge.edge);
  // Leaving before the map is touched means a connection type whose edges carry no properties has
  // no entry, which from_edges reads as an empty list.
  if (record == nullptr || record->properties.empty()) return;
  KeySet& keys = properties[edge.conn];
  for (const auto& [key, value] : record->properties.pairs()) keys.insert(key);
}

std::vector<ConnectionTypeStats> from_edges(const DirGraph& graph) {
  const storage::backend::GraphBackend& storage = graph.backend;
  detail::EndpointTypeCounts walked;
  PropertyKeys properties;
  // One buffer serves the whole walk. endpoint_types_of writes a key per edge without checking the
  // length, so a block must not be longer than kEdgeBlock. After a shorter block the tail holds
  // old keys, which is why the loop below stops at block.size().
  std::array<detail::EndpointTypes, detail::kEdgeBlock> keys;
  detail::visit_live_edge_blocks(storage, [&](std::span<const detail::EdgeEnds> block) {
    endpoint_types_of(storage, block, keys);
    for (std::size_t i = 0; i < block.size(); ++i) {
      walked.add(keys[i]);
      add_property_keys(storage, block[i], properties);
    }
    return true;
  });
  struct Accum {
    KeySet sources;
    KeySet targets;
    std::uint64_t count = 0;
  };
  std::unordered_map<InternedKey, Accum, InternedKeyHash> by_conn;
  // Folds the tallies per endpoint combination into one per connection type: 3 edges A to B and 2
  // edges C to B of the same type give count 5, sources A and C, target B.
  for (const auto& [key, count] : walked.entries()) {
    Accum& accum = by_conn[key.conn];
    // The count is added before the ends are looked at, so an edge with a missing end is counted
    // although that end contributes no type.
    accum.count += count;
    if (key.has_source) accum.sources.insert(key.source);
    if (key.has_target) accum.targets.insert(key.target);
  }
  std::vector<ConnectionTypeStats> records;
  for (const auto& [key, accum] : by_conn) {
    const auto name = graph.interner.try_resolve(key);
    if (!name) continue;
    const auto found = properties.find(key);
    records.push_back({std::string(*name), accum.count, resolved_names(graph.interner, accum.sources),
                       resolved_names(graph.interner, accum.targets),
                       found == properties.end() ? std::vector<std::string>{}
                                                 : without_audit_names(resolved_names(graph.interner, found->second))});
  }
  sort_by_name(records);
  return records;
}

}  // namespace

std::vector<ConnectionTypeStats> compute_connection_type_stats(const DirGraph& graph) {
  // Held in a named variable so that the query scope lasts until the records are complete; a
  // discarded temporary would end at once.
  const auto query = graph.backend.begin_query();
  // A single metadata entry is enough to choose the metadata route, whose records cover just the
  // types named there.
  return graph.connection_type_metadata->empty() ? from_edges(graph) : from_metadata(graph);
}

}  // namespace ombrel::graph::introspection
