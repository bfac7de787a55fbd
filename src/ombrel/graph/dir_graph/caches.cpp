/*
 * Keeps edge counts, type connectivity and distinct-value counts on a graph, each filled or
 * installed on demand. The distinct-value counts belong to a generation and survive a writing
 * statement through a record: begin_ndv_watch opens it, the note functions fill it around each
 * node write, and advance_generation applies it or abandon_ndv_watch drops it. Each count carries
 * a fill number, which tells counts taken during the statement from older ones. The cache's mutex
 * guards the counts and their generation, while the record itself has no lock.
 */
#include "ombrel/graph/dir_graph/caches.hpp"

#include <algorithm>
#include <mutex>

#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::dir_graph {

namespace {

using datatypes::Value;
using storage::InternedKey;

std::shared_ptr<const EdgeTypeCounts> count_edges(const DirGraph& graph) {
  auto counts = std::make_shared<EdgeTypeCounts>();
  for (const auto& [key, count] : graph.backend.edge_counts_by_type()) {
    // Every edge's key is registered; a key that is not would be an inconsistent graph.
    if (const auto name = graph.interner.try_resolve(key)) counts->emplace(*name, count);
  }
  return counts;
}

// A count of zero is cached like any other, but callers get none for it.
std::optional<std::uint64_t> nonzero(std::uint64_t count) {
  return count == 0 ? std::nullopt : std::optional<std::uint64_t>(count);
}

// Maps each value to the number of nodes holding it, not just a set of values, so that a later
// write can take one holder away without a rescan. Nodes without the property are left out.
DistinctCount count_distinct(const DirGraph& graph, std::string_view node_type, const storage::TypeNodesRef& nodes,
                             std::string_view property) {
  const InternedKey key = InternedKey::from_name(property);
  DistinctCount count;
  for (const std::uint32_t node : nodes) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    if (auto value = counted_value(*view, node_type, property, key)) ++count.holders[std::move(*value)];
  }
  return count;
}

// A type's nodes written past this share of its nodes cost more to move one by one than to
// recount: each is read twice and moved between two values.
constexpr std::size_t kBudgetShare = 4;
// The floor for small types: 1,000 nodes give a budget of 250, while 100 nodes would give 25 and
// get 64 instead.
constexpr std::size_t kLeastBudget = 64;

// Keeps one slot per watched property, empty where the node has no value, so that index i means
// the same property here, in the type's lists and in TypeCounts.
std::vector<std::optional<Value>> values_of(const storage::NodeView& view, const WatchedType& type) {
  std::vector<std::optional<Value>> values;
  values.reserve(type.properties.size());
  for (std::size_t i = 0; i < type.properties.size(); ++i) {
    values.push_back(counted_value(view, type.name, type.properties[i], type.keys[i]));
  }
  return values;
}

// The budget is set from the type's size when its first property is added, so later properties and
// the statement's own writes do not change it.
WatchedType& watched_type(const DirGraph& graph, NdvWatch& watch, const std::string& name) {
  const auto [found, inserted] = watch.types.try_emplace(InternedKey::from_name(name));
  WatchedType& type = found->second;
  if (inserted) {
    type.name = name;
    const auto nodes = graph.type_indices.get(name);
    type.budget = std::max(kLeastBudget, (nodes ? nodes->size() : 0) / kBudgetShare);
  }
  return type;
}

// The counts of one watched type, by its properties; null where the cache no longer holds one.
using TypeCounts = std::vector<DistinctCount*>;

// The pointers lead into the cache's entries, so this must run after the entries to be dropped are
// erased, and no pointed-to entry may be erased while they are in use. A null keeps the positions
// aligned with the properties.
std::unordered_map<InternedKey, TypeCounts, storage::InternedKeyHash> counts_by_type(const NdvWatch& watch,
                                                                                       NdvCache& cache) {
  std::unordered_map<InternedKey, TypeCounts, storage::InternedKeyHash> counts;
  for (const auto& [key, type] : watch.types) {
    TypeCounts& found = counts[key];
    for (const std::string& property : type.properties) {
      const auto entry = cache.counts.find(std::pair{type.name, property});
      found.push_back(entry == cache.counts.end() ? nullptr : &entry->second);
    }
  }
  return counts;
}

// Takes one holder off `value`; false when the count held no such holder, which only a count
// out of step with the graph can lack.
bool release(DistinctCount& count, const Value& value) {
  const auto held = count.holders.find(value);
  if (held == count.holders.end()) return false;
  // A value without holders is erased, because the size of the map is the distinct count: with two
  // holders of 5, the first release leaves 5 counted and the second removes it.
  if (--held->second == 0) count.holders.erase(held);
  return true;
}

// Moves `node` from the values it held before the statement to those it holds now; marks in
// `broken` a count that lacked a value it should hold.
void move_node(const DirGraph& graph, std::uint32_t node, const NodeBefore& before, const NdvWatch& watch,
               std::unordered_map<InternedKey, TypeCounts, storage::InternedKeyHash>& counts,
               std::vector<DistinctCount*>& broken) {
  // A node the statement made has no earlier values, so this loop does nothing for it and only the
  // additions below count.
  const TypeCounts& was = counts[before.type];
  for (std::size_t i = 0; i < before.values.size(); ++i) {
    if (was[i] != nullptr && before.values[i] && !release(*was[i], *before.values[i])) broken.push_back(was[i]);
  }
  // The node is read again as it is now. A deleted one ends here with its old values released, and
  // a slot reused for another type is added to that type's counts.
  const auto view = graph.backend.node_view(node);
  if (!view) return;
  const auto type = watch.types.find(view->node().node_type);
  if (type == watch.types.end() || type->second.recount) return;
  const TypeCounts& now = counts[type->first];
  const std::vector<std::optional<Value>> values = values_of(*view, type->second);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (now[i] != nullptr && values[i]) ++now[i]->holders[*values[i]];
  }
}

bool taken_during(const NdvWatch& watch, const DistinctCount& count) { return count.fill > watch.fills; }

}  // namespace

// If cache and graph are both at generation 7, a write of known reach moves the counts and marks
// the cache 8 before the graph becomes 8, so they stay current. Otherwise the cache keeps its old
// number, and property_ndv clears it at its next fill. The cache's lock is held throughout, as
// apply_ndv_watch requires.
void advance_generation(DirGraph& graph, const WriteReach& reach) {
  NdvCache& cache = *graph.ndv_cache;
  std::unique_lock lock(cache.mutex);
  if (cache.generation == graph.generation && !reach.everything) {
    apply_ndv_watch(graph, cache);
    cache.generation = graph.generation + 1;
  }
  graph.ndv_watch.reset();
  ++graph.generation;
}

std::shared_ptr<const EdgeTypeCounts> get_edge_type_counts(const DirGraph& graph) {
  if (auto cached = graph.edge_type_counts_cache.get()) return std::move(*cached);
  // Counting runs outside the slot's lock, so two readers that both find it empty may both count;
  // the later install replaces the earlier, and each returns its own result.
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
  // The alias is resolved before the lookup, so a property asked for by its alias and by its own
  // name shares one cached count.
  TypeProperty key{std::string(node_type), std::string(graph.resolve_alias(node_type, property))};
  NdvCache& cache = *graph.ndv_cache;
  {
    std::shared_lock lock(cache.mutex);
    if (cache.generation == graph.generation) {
      if (const auto found = cache.counts.find(key); found != cache.counts.end()) {
        return nonzero(found->second.holders.size());
      }
    }
  }
  // The scan holds no lock, so readers may count the same property at once. The generation is
  // therefore tested again under the exclusive lock, and insert_or_assign accepts an entry that
  // another reader has stored meanwhile.
  DistinctCount counted = count_distinct(graph, node_type, *nodes, key.second);
  const std::uint64_t distinct = counted.holders.size();
  std::unique_lock lock(cache.mutex);
  if (cache.generation != graph.generation) {
    cache.counts.clear();
    cache.generation = graph.generation;
  }
  // Fill numbers only rise, so a count stored after a statement began has a number above the one
  // its record kept.
  counted.fill = ++cache.fills;
  cache.counts.insert_or_assign(std::move(key), std::move(counted));
  return nonzero(distinct);
}

std::optional<Value> counted_value(const storage::NodeView& view, std::string_view node_type,
                                   std::string_view property, InternedKey key) {
  auto value = view.resolved_field(node_type, property, key);
  if (!value) return std::nullopt;
  // The value is turned into an owned one because it is kept in counts and records that outlive
  // the view.
  return std::move(*value).into_owned();
}

void begin_ndv_watch(DirGraph& graph) {
  graph.ndv_watch.reset();
  const NdvCache& cache = *graph.ndv_cache;
  // Readers may be adding counts at this moment; the shared lock makes the fill number and the
  // list of watched properties agree.
  std::shared_lock lock(cache.mutex);
  if (cache.generation != graph.generation || cache.counts.empty()) return;
  NdvWatch watch;
  watch.fills = cache.fills;
  for (const auto& [key, count] : cache.counts) {
    WatchedType& type = watched_type(graph, watch, key.first);
    type.properties.push_back(key.second);
    type.keys.push_back(InternedKey::from_name(key.second));
  }
  graph.ndv_watch = std::move(watch);
}

void note_node_write(DirGraph& graph, std::uint32_t node, InternedKey node_type) {
  if (!graph.ndv_watch) return;
  NdvWatch& watch = *graph.ndv_watch;
  const auto type = watch.types.find(node_type);
  if (type == watch.types.end() || type->second.recount) return;
  // Only the first write of a node is kept, since its values before the statement are what the
  // counts hold. A second write finds the entry and must not replace them with values the
  // statement itself set.
  const auto [kept, inserted] = watch.nodes.try_emplace(node);
  if (!inserted) return;
  WatchedType& watched = type->second;
  kept->second.type = node_type;
  // Past the budget the node stays recorded under its type, whose counts are dropped, so that
  // a node made later on its slot is still counted under the type it then has.
  if (++watched.kept > watched.budget) {
    watched.recount = true;
    return;
  }
  const auto scope = graph.backend.begin_query();
  const auto view = graph.backend.node_view(node);
  if (view) kept->second.values = values_of(*view, watched);
}

void note_node_write(DirGraph& graph, std::uint32_t node) {
  if (!graph.ndv_watch) return;
  if (const auto type = graph.backend.node_type_of(node)) note_node_write(graph, node, *type);
}

void note_node_made(DirGraph& graph, std::uint32_t node, std::string_view node_type) {
  if (!graph.ndv_watch) return;
  const InternedKey key = InternedKey::from_name(node_type);
  // A slot whose old node was deleted in this statement keeps its first entry, so the old values
  // are still released. A new slot gets an entry without values, which also stops a later write
  // from recording the new node's values as old ones.
  if (graph.ndv_watch->types.contains(key)) graph.ndv_watch->nodes.try_emplace(node, NodeBefore{key, {}});
}

void apply_ndv_watch(DirGraph& graph, NdvCache& cache) {
  // Without a record the cache held no count of the generation when the statement began: any
  // count it holds now was taken during the statement.
  if (!graph.ndv_watch) {
    cache.counts.clear();
    return;
  }
  const NdvWatch watch = std::move(*graph.ndv_watch);
  graph.ndv_watch.reset();
  // Counts taken during the statement may already include some of its writes, and moving nodes on
  // top would count those twice. They go first, together with the types past their budget.
  std::erase_if(cache.counts, [&](const auto& entry) {
    const auto type = watch.types.find(InternedKey::from_name(entry.first.first));
    return taken_during(watch, entry.second) || (type != watch.types.end() && type->second.recount);
  });
  auto counts = counts_by_type(watch, cache);
  std::vector<DistinctCount*> broken;
  const auto scope = graph.backend.begin_query();
  for (const auto& [node, before] : watch.nodes) move_node(graph, node, before, watch, counts, broken);
  // A count that lacked an expected value is dropped whole, to be counted afresh when next asked
  // for. This waits until all nodes are moved, because the pointers must stay valid until then.
  std::erase_if(cache.counts, [&](const auto& entry) { return std::ranges::find(broken, &entry.second) != broken.end(); });
}

void abandon_ndv_watch(DirGraph& graph) {
  // Without a record the threshold is 0, and as fill numbers are raised before use, every count is
  // dropped.
  const std::uint64_t fills = graph.ndv_watch ? graph.ndv_watch->fills : 0;
  graph.ndv_watch.reset();
  NdvCache& cache = *graph.ndv_cache;
  std::unique_lock lock(cache.mutex);
  std::erase_if(cache.counts, [&](const auto& entry) { return entry.second.fill > fills; });
}

}  // namespace ombrel::graph::dir_graph
