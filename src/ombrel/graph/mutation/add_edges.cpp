#include "ombrel/graph/mutation/add_edges.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <tuple>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/mutation/connection_batch.hpp"
#include "ombrel/graph/storage/type_lookup.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::backend::Resolver;
using storage::CombinedTypeLookup;
using storage::InternedKey;

// Source type, target type, connection type; views into the load's specs.
using GroupKey = std::tuple<std::string_view, std::string_view, std::string_view>;
// The positions of each group's specs in input order, groups in key order.
using Groups = std::map<GroupKey, std::vector<std::size_t>>;

GroupKey group_key(const EdgeSpec& spec) { return {spec.source_type, spec.target_type, spec.connection_type}; }

// Runs of specs of one group are the common shape: the map is probed only where a run ends.
Groups group_specs(const std::vector<EdgeSpec>& specs) {
  Groups groups;
  std::vector<std::size_t>* run = nullptr;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (run == nullptr || group_key(specs[i]) != group_key(specs[i - 1])) run = &groups[group_key(specs[i])];
    run->push_back(i);
  }
  return groups;
}

// Every name once, in the order of first use: the interner check then costs one probe per
// distinct name, not per spec.
std::expected<void, std::string> check_names(const DirGraph& graph, const std::vector<EdgeSpec>& specs) {
  std::vector<std::string_view> names = {"updated_at", "git_sha", "modified_by"};
  std::unordered_set<std::string_view> seen(names.begin(), names.end());
  const EdgeSpec* previous = nullptr;
  const auto add = [&](std::string_view name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  for (const EdgeSpec& spec : specs) {
    // Runs of specs between the same types are the common shape: skip the set for them.
    if (previous == nullptr || spec.source_type != previous->source_type) add(spec.source_type);
    if (previous == nullptr || spec.target_type != previous->target_type) add(spec.target_type);
    if (previous == nullptr || spec.connection_type != previous->connection_type) add(spec.connection_type);
    for (const auto& [name, value] : spec.properties) add(name);
    previous = &spec;
  }
  if (auto checked = graph.interner.validate_names(names); !checked) return std::unexpected(checked.error().message());
  return {};
}

// Every group's endpoint types must exist before the first edge is written.
std::expected<void, std::string> check_types(const DirGraph& graph, const Groups& groups) {
  for (const auto& [key, specs] : groups) {
    const auto& [source, target, conn] = key;
    if (!graph.has_node_type(source)) return std::unexpected(fmt::format("Source type '{}' does not exist in graph", source));
    if (!graph.has_node_type(target)) return std::unexpected(fmt::format("Target type '{}' does not exist in graph", target));
  }
  return {};
}

storage::IdResolver materialized(const DirGraph& graph, std::string_view type) {
  auto pairs = graph.id_indices.type_pairs(type);
  return pairs.has_value() ? storage::IdResolver(std::move(*pairs)) : storage::IdResolver{};
}

// The id maps of a (source type, target type) pair filled for the call: the id index's when it
// covers both types, else one pass over the nodes.
CombinedTypeLookup filled_lookup(const DirGraph& graph, std::string_view source, std::string_view target) {
  CombinedTypeLookup lookup{std::string(source), std::string(target), {}, std::nullopt};
  const bool same = source == target;
  if (!same) lookup.target.emplace();
  if (graph.id_indices.contains_key(source) && (same || graph.id_indices.contains_key(target))) {
    lookup.source = materialized(graph, source);
    if (!same) lookup.target = materialized(graph, target);
    return lookup;
  }
  const InternedKey source_key = InternedKey::from_name(source);
  const InternedKey target_key = InternedKey::from_name(target);
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const auto view = graph.backend.node_view(node);
    if (!view.has_value()) continue;
    const InternedKey type = view->node().node_type;
    if (type == source_key) {
      lookup.source.insert_or_assign(view->id().into_owned(), node);
    } else if (!same && type == target_key) {
      lookup.target->insert_or_assign(view->id().into_owned(), node);
    }
  }
  return lookup;
}

// Filling a map costs about one probe of the id index per node, so it pays once the specs of
// a pair are a quarter of the nodes of its types.
constexpr std::size_t kFillRatio = 4;

std::size_t type_size(const DirGraph& graph, std::string_view type) {
  const auto nodes = graph.type_indices.get(type);
  return nodes.has_value() ? nodes->size() : 0;
}

// How one pair's endpoints are found: maps filled for the call when its specs are many against
// the nodes of its types, else the id index of each type asked in place (built once when a type
// has none), so that a few relationships cost a few lookups whatever the size of the graph.
struct PairLookup {
  std::string_view source;
  std::string_view target;
  std::optional<CombinedTypeLookup> filled;
};

PairLookup pair_lookup(DirGraph& graph, std::string_view source, std::string_view target, std::size_t specs) {
  const std::size_t nodes = std::max(type_size(graph, source), source == target ? 0 : type_size(graph, target));
  if (specs * kFillRatio >= nodes) return {source, target, filled_lookup(graph, source, target)};
  dir_graph::build_id_index(graph, source);
  if (source != target) dir_graph::build_id_index(graph, target);
  return {source, target, std::nullopt};
}

// The number of specs of each (source type, target type) pair.
std::map<std::pair<std::string_view, std::string_view>, std::size_t> pair_sizes(const Groups& groups) {
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> sizes;
  for (const auto& [key, members] : groups) sizes[{std::get<0>(key), std::get<1>(key)}] += members.size();
  return sizes;
}

// The spec's properties with every node reference stored as the referenced node's title, then
// the provenance stamps.
std::vector<storage::KeyValue> relationship_pairs(DirGraph& graph, Resolver& references,
                                                  std::unordered_map<std::string, Value> properties,
                                                  const std::vector<std::pair<std::string, Value>>& provenance) {
  std::vector<storage::KeyValue> pairs;
  pairs.reserve(properties.size() + provenance.size());
  const auto put = [&](const std::string& name, Value value) {
    const InternedKey key = InternedKey::from_name(name);
    (void)graph.interner.try_register(key, name);  // checked before anything was written
    for (auto& pair : pairs) {
      if (pair.first == key) {
        pair.second = std::move(value);
        return;
      }
    }
    pairs.emplace_back(key, std::move(value));
  };
  for (auto& [name, value] : properties) {
    auto resolved = references.value(value);
    put(name, resolved.has_value() ? std::move(*resolved) : std::move(value));
  }
  for (const auto& [name, value] : provenance) put(name, value);
  return pairs;
}

void note_kinds(ConnectionBatchProcessor& processor, const std::vector<storage::KeyValue>& pairs) {
  for (const auto& [key, value] : pairs) {
    processor.keys_seen.insert(key);
    if (!value.is_null()) processor.kinds.try_emplace(key, std::string(value.type_name()));
  }
}

std::expected<dir_graph::PropertyTypes, std::string> property_types(const DirGraph& graph,
                                                                    const ConnectionBatchProcessor& processor) {
  dir_graph::PropertyTypes types;
  for (const InternedKey key : processor.keys_seen) {
    auto name = graph.interner.resolve(key);
    if (!name) return std::unexpected(name.error().message());
    const auto kind = processor.kinds.find(key);
    types.emplace(std::string(*name), kind != processor.kinds.end() ? kind->second : "Unknown");
  }
  return types;
}

using Ends = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// Both ends of every spec of a group, none where an id has no node. Resolved in one pass of
// their own, the lookups of neighbouring specs overlap their cache misses.
std::vector<Ends> resolve_ends(const DirGraph& graph, const std::vector<EdgeSpec>& specs,
                               const std::vector<std::size_t>& members, const PairLookup& lookup) {
  const auto find = [&](std::string_view type, const Value& id, bool source) {
    if (!lookup.filled.has_value()) return CombinedTypeLookup::lookup_with_type_fallback(graph.id_indices, type, id);
    const CombinedTypeLookup& filled = *lookup.filled;
    const storage::IdResolver& map = source || !filled.target.has_value() ? filled.source : *filled.target;
    return CombinedTypeLookup::lookup_with_type_fallback(map, id);
  };
  std::vector<Ends> ends;
  ends.reserve(members.size());
  for (const std::size_t member : members) {
    const auto source = find(lookup.source, specs[member].source_id, true);
    const auto target = find(lookup.target, specs[member].target_id, false);
    ends.push_back(source.has_value() && target.has_value() ? Ends(std::pair{*source, *target}) : std::nullopt);
  }
  return ends;
}

struct Totals {
  std::size_t written = 0;
  std::size_t skipped = 0;
};

std::expected<void, std::string> write_group(DirGraph& graph, const GroupKey& key, std::vector<EdgeSpec>& specs,
                                             const std::vector<std::size_t>& members, const PairLookup& lookup,
                                             Totals& totals) {
  const auto& [source_type, target_type, conn] = key;
  const bool new_type = !graph.connection_type_metadata->contains(conn);
  ConnectionBatchProcessor processor(members.size(), new_type);
  const bool stamps = dir_graph::auto_timestamp_for_connection(graph, conn);
  const std::vector<Ends> ends = resolve_ends(graph, specs, members, lookup);
  Resolver references(graph.backend);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!ends[i].has_value()) {
      ++totals.skipped;
      continue;
    }
    const auto [source, target] = *ends[i];
    EdgeSpec& spec = specs[members[i]];
    const auto provenance = stamps ? dir_graph::provenance_props(graph) : std::vector<std::pair<std::string, Value>>{};
    std::vector<storage::KeyValue> pairs =
        relationship_pairs(graph, references, std::move(spec.properties), provenance);
    note_kinds(processor, pairs);
    if (auto added = processor.add({std::move(pairs), source, target}, graph, conn); !added) return added;
  }
  auto types = property_types(graph, processor);
  if (!types) return std::unexpected(std::move(types.error()));
  dir_graph::upsert_connection_type_metadata(graph, conn, source_type, target_type, *types);
  if (auto registered = dir_graph::register_connection_type(graph, conn); !registered) {
    return std::unexpected(registered.error().message());
  }
  if (auto finished = processor.finish(graph, conn); !finished) return finished;
  totals.written += processor.written();
  return {};
}

}  // namespace

std::expected<EdgeLoadCounts, std::string> add_edges_from_specs(DirGraph& graph, std::vector<EdgeSpec> specs) {
  if (specs.empty()) return EdgeLoadCounts{};
  const auto scope = graph.backend.begin_query();
  if (auto checked = check_names(graph, specs); !checked) return std::unexpected(std::move(checked.error()));
  const Groups groups = group_specs(specs);
  if (auto checked = check_types(graph, groups); !checked) return std::unexpected(std::move(checked.error()));
  if (auto prepared = prepare_disk_mutation(graph.backend); !prepared) return std::unexpected(std::move(prepared.error()));
  if (auto rebuilt = dir_graph::run_pending_index_rebuild(graph); !rebuilt) {
    return std::unexpected(rebuilt.error().message());
  }
  const auto sizes = pair_sizes(groups);
  std::map<std::pair<std::string_view, std::string_view>, PairLookup> lookups;
  Totals totals;
  for (const auto& [key, members] : groups) {
    const auto& [source, target, conn] = key;
    auto lookup = lookups.find({source, target});
    if (lookup == lookups.end()) {
      lookup = lookups.emplace(std::pair{source, target}, pair_lookup(graph, source, target, sizes.at({source, target})))
                   .first;
    }
    if (auto written = write_group(graph, key, specs, members, lookup->second, totals); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  ++graph.generation;
  return EdgeLoadCounts{totals.written, totals.skipped};
}

}  // namespace ombrel::graph::mutation
