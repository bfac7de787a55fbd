#include "ombrel/graph/mutation/add_edges.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <tuple>

#include <fmt/format.h>

#include "common/text/short_text.hpp"

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/schema/type_id_index.hpp"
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

// Specs [begin, end) of the load, all of one group.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A group's specs in input order, as runs of neighbours.
struct Group {
  std::vector<Run> runs;
  std::size_t size = 0;
};

// Groups in key order.
using Groups = std::map<GroupKey, Group>;

GroupKey group_key(const EdgeSpec& spec) { return {spec.source_type, spec.target_type, spec.connection_type}; }

bool same_group(const EdgeSpec& a, const EdgeSpec& b) {
  using common::text::same_text;
  return same_text(a.source_type, b.source_type) && same_text(a.target_type, b.target_type) &&
         same_text(a.connection_type, b.connection_type);
}

// The load's groups and every name it uses once, in the order of first use, found in one pass:
// a few million specs take longer to stream through than to examine. Runs of specs of one
// group are the common shape: the map and the set of names are probed only where a run starts.
struct SpecScan {
  Groups groups;
  std::vector<std::string_view> names = {"updated_at", "git_sha", "modified_by"};
};

SpecScan scan_specs(const std::vector<EdgeSpec>& specs) {
  SpecScan scan;
  std::unordered_set<std::string_view> seen(scan.names.begin(), scan.names.end());
  const auto add = [&](std::string_view name) {
    if (seen.insert(name).second) scan.names.push_back(name);
  };
  Group* group = nullptr;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const EdgeSpec& spec = specs[i];
    if (group == nullptr || !same_group(spec, specs[i - 1])) {
      add(spec.source_type);
      add(spec.target_type);
      add(spec.connection_type);
      group = &scan.groups[group_key(spec)];
      group->runs.push_back({i, i});
    }
    ++group->runs.back().end;
    ++group->size;
    for (const auto& [name, value] : spec.properties) add(name);
  }
  return scan;
}

std::expected<void, std::string> check_names(const DirGraph& graph, const std::vector<std::string_view>& names) {
  if (auto checked = graph.interner.validate_names(names); !checked) return std::unexpected(checked.error().message());
  return {};
}

// Every group's endpoint types must exist before the first edge is written.
std::expected<void, std::string> check_types(const DirGraph& graph, const Groups& groups) {
  for (const auto& [key, group] : groups) {
    const auto& [source, target, conn] = key;
    if (!graph.has_node_type(source)) return std::unexpected(fmt::format("Source type '{}' does not exist in graph", source));
    if (!graph.has_node_type(target)) return std::unexpected(fmt::format("Target type '{}' does not exist in graph", target));
  }
  return {};
}

storage::IdResolver materialized(const DirGraph& graph, std::string_view type) {
  storage::IdResolver resolver;
  graph.id_indices.read_type(type, [&](const schema::TypeIdIndex& index) { resolver = storage::IdResolver(index); });
  return resolver;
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
  for (const auto& [key, group] : groups) sizes[{std::get<0>(key), std::get<1>(key)}] += group.size;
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

// Specs resolved, then written, at a time: their lines are still in the cache when they are
// written, and a chunk is long enough for the lookups to overlap their misses.
constexpr std::size_t kResolveChunk = 4096;

// Both ends of specs [begin, end) into `ends`, none where an id has no node. Resolved in one
// pass of their own, the lookups of neighbouring specs overlap their cache misses.
void resolve_ends(const DirGraph& graph, const std::vector<EdgeSpec>& specs, std::size_t begin, std::size_t end,
                  const PairLookup& lookup, std::vector<Ends>& ends) {
  const auto find = [&](std::string_view type, const Value& id, bool source) {
    if (!lookup.filled.has_value()) return CombinedTypeLookup::lookup_with_type_fallback(graph.id_indices, type, id);
    const CombinedTypeLookup& filled = *lookup.filled;
    const storage::IdResolver& map = source || !filled.target.has_value() ? filled.source : *filled.target;
    return CombinedTypeLookup::lookup_with_type_fallback(map, id);
  };
  ends.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const auto source = find(lookup.source, specs[i].source_id, true);
    const auto target = find(lookup.target, specs[i].target_id, false);
    ends.push_back(source.has_value() && target.has_value() ? Ends(std::pair{*source, *target}) : std::nullopt);
  }
}

struct Totals {
  std::size_t written = 0;
  std::size_t skipped = 0;
};

std::expected<void, std::string> write_group(DirGraph& graph, const GroupKey& key, std::vector<EdgeSpec>& specs,
                                             const Group& group, const PairLookup& lookup, Totals& totals) {
  const auto& [source_type, target_type, conn] = key;
  const bool new_type = !graph.connection_type_metadata->contains(conn);
  ConnectionBatchProcessor processor(group.size, new_type);
  const bool stamps = dir_graph::auto_timestamp_for_connection(graph, conn);
  Resolver references(graph.backend);
  std::vector<Ends> ends;
  ends.reserve(std::min(group.size, kResolveChunk));
  for (const Run& run : group.runs) {
    for (std::size_t begin = run.begin; begin < run.end; begin += kResolveChunk) {
      const std::size_t end = std::min(run.end, begin + kResolveChunk);
      resolve_ends(graph, specs, begin, end, lookup, ends);
      for (std::size_t i = begin; i < end; ++i) {
        if (!ends[i - begin].has_value()) {
          ++totals.skipped;
          continue;
        }
        const auto [source, target] = *ends[i - begin];
        const auto provenance = stamps ? dir_graph::provenance_props(graph) : std::vector<std::pair<std::string, Value>>{};
        std::vector<storage::KeyValue> pairs =
            relationship_pairs(graph, references, std::move(specs[i].properties), provenance);
        note_kinds(processor, pairs);
        if (auto added = processor.add({std::move(pairs), source, target}, graph, conn); !added) return added;
      }
    }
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
  const SpecScan scan = scan_specs(specs);
  if (auto checked = check_names(graph, scan.names); !checked) return std::unexpected(std::move(checked.error()));
  const Groups& groups = scan.groups;
  if (auto checked = check_types(graph, groups); !checked) return std::unexpected(std::move(checked.error()));
  if (auto prepared = prepare_disk_mutation(graph.backend); !prepared) return std::unexpected(std::move(prepared.error()));
  if (auto rebuilt = dir_graph::run_pending_index_rebuild(graph); !rebuilt) {
    return std::unexpected(rebuilt.error().message());
  }
  const auto sizes = pair_sizes(groups);
  std::map<std::pair<std::string_view, std::string_view>, PairLookup> lookups;
  Totals totals;
  for (const auto& [key, group] : groups) {
    const auto& [source, target, conn] = key;
    auto lookup = lookups.find({source, target});
    if (lookup == lookups.end()) {
      lookup = lookups.emplace(std::pair{source, target}, pair_lookup(graph, source, target, sizes.at({source, target})))
                   .first;
    }
    if (auto written = write_group(graph, key, specs, group, lookup->second, totals); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  ++graph.generation;
  return EdgeLoadCounts{totals.written, totals.skipped};
}

}  // namespace ombrel::graph::mutation
