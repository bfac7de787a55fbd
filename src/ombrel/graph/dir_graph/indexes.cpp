/*
 * Builds, replaces, drops and looks up a graph's property indexes by scanning the nodes of one
 * type. A build resolves names into PropertyReaders, reads nodes through read_field in type-index
 * order, fills a local structure and stores it in the graph's map at the end, so a name collision
 * leaves the previous index in place. The create and drop calls first run any rebuild left pending
 * by a load. The create_* builders write no journal entry, which lets the rebuild paths reuse
 * them; the declare_*, drop_* and routed calls record the declaration once the change has
 * succeeded.
 */
#include "ombrel/graph/dir_graph/indexes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/hash_buckets.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::dir_graph {

namespace {

using wal::IndexDeclKind;

// Gives one reader per property in the order passed, so position i of a composite value belongs to
// property i. The first collision ends the loop and discards the readers gathered so far.
std::expected<std::vector<PropertyReader>, Collision> readers_for(DirGraph& graph, std::string_view node_type,
                                                                  std::span<const std::string> properties) {
  std::vector<PropertyReader> readers;
  for (const std::string& property : properties) {
    auto reader = graph.property_reader(node_type, property);
    if (!reader) return std::unexpected(std::move(reader.error()));
    readers.push_back(std::move(*reader));
  }
  return readers;
}

// Calls `visit(node)` for each node of the type, in type-index order.
template <class Visit>
void for_each_node(const DirGraph& graph, std::string_view node_type, Visit visit) {
  const auto nodes = graph.type_indices.get(node_type);
  // A type with no entry counts as a type without nodes: the builders then produce an empty index,
  // not an error.
  if (!nodes.has_value()) return;
  for (const std::uint32_t node : *nodes) visit(node);
}

// The node's values of the readers, absent ones as Null.
CompositeValue read_composite(const DirGraph& graph, std::span<const PropertyReader> readers, std::uint32_t node) {
  CompositeValue values;
  values.reserve(readers.size());
  // A missing value still takes its place as Null; skipping it would shift the later values onto
  // the wrong properties.
  for (const PropertyReader& reader : readers) values.push_back(read_field(graph, reader, node).value_or(Value::null()));
  return values;
}

// The composites the type's nodes claim under a unique constraint, in type-index order; a node
// lacking a value claims none.
struct UniqueClaimants {
  std::size_t width = 0;                 // values per composite
  // Claimant i owns values[i * width] up to values[(i + 1) * width - 1]: at width 2, claimant 3
  // owns values[6] and values[7].
  std::vector<Value> values;             // the composites one after the other
  std::vector<std::uint32_t> nodes;      // the node of each composite
  // Each position is an index into `nodes`, so the hashes can be reordered without moving the
  // values or the nodes.
  std::vector<HashedPosition> hashes;    // each composite's hash and position
};

// Collects the claims flat, without checking for duplicates; build_unique_index finds those when
// it inserts. The reserves assume that each node claims, which is the upper bound.
UniqueClaimants unique_claimants(const DirGraph& graph, std::string_view node_type,
                                 std::span<const PropertyReader> readers) {
  UniqueClaimants claimants{readers.size(), {}, {}, {}};
  if (const auto nodes = graph.type_indices.get(node_type)) {
    claimants.values.reserve(nodes->size() * readers.size());
    claimants.nodes.reserve(nodes->size());
    claimants.hashes.reserve(nodes->size());
  }
  for_each_node(graph, node_type, [&](std::uint32_t node) {
    // Marks where this node's composite begins, so that a partly read one can be taken back.
    const std::size_t start = claimants.values.size();
    for (const PropertyReader& reader : readers) {
      auto value = read_field(graph, reader, node);
      if (!value.has_value() || value->is_null()) {
        // Removes the values already pushed for this node. At width 2 with 6 values held, a node
        // with a first value but no second grows the list to 7 and is cut back to 6; without the
        // cut, later claimants would no longer start at a multiple of the width.
        claimants.values.resize(start);
        return;
      }
      claimants.values.push_back(std::move(*value));
    }
    datatypes::FastHasher hasher;
    datatypes::hash_values(hasher, std::span(claimants.values).subspan(start));
    // The position is taken before the node is pushed, so nodes.size() is the index this claimant
    // is about to get.
    claimants.hashes.push_back({hasher.finish(), static_cast<std::uint32_t>(claimants.nodes.size())});
    claimants.nodes.push_back(node);
  });
  return claimants;
}

// True for an empty composite too, so a composite index over no properties holds no nodes.
bool all_null(const CompositeValue& values) {
  return std::all_of(values.begin(), values.end(), [](const Value& v) { return v.is_null(); });
}

// Shared by the equality index (hash layer) and the range index (ordered layer), which differ in
// the Layer type alone. A node is left out when read_field gives nothing; a Null that it does
// return is indexed like another value.
template <class Layer>
std::expected<Layer, Collision> build_single(DirGraph& graph, std::string_view node_type, std::string_view property) {
  auto reader = graph.property_reader(node_type, property);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Layer built;
  for_each_node(graph, node_type, [&](std::uint32_t node) {
    if (auto value = read_field(graph, *reader, node)) {
      // operator[] makes an empty optional for a value seen for the first time; it must be given a
      // list before a node can be pushed. Nodes sharing a value end up in one list, in type-index
      // order.
      auto& entry = built[std::move(*value)];
      if (!entry) entry.emplace();
      entry->push_back(node);
    }
  });
  return built;
}

// `create` is true for a declaration and false for a drop. Callers come here after the index
// change has succeeded, so a failed build or a drop that found nothing leaves no record.
void note_declaration(DirGraph& graph, IndexDeclKind kind, bool create, std::string_view node_type,
                      std::vector<std::string> properties) {
  graph.backend.note_recorded_declaration(
      wal::DeclareIndex{std::string(node_type), std::move(properties), kind, create});
}

template <class Key>
void sort_dedup(std::vector<Key>& keys) {
  // std::unique removes adjacent equals alone, so the sort has to come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Copies the keys out and sorts them, so the result does not depend on the map's iteration order.
template <class Map>
auto sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  for (const auto& [key, index] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Compares the resolved name, so an alias of "id" or "title" has to be resolved before the reader
// is made. For these two names the reader's key is not used.
std::optional<Value> read_field(const DirGraph& graph, const PropertyReader& reader, std::uint32_t node) {
  if (reader.name == "id") return graph.backend.get_node_id(node);
  if (reader.name == "title") return graph.backend.get_node_title(node);
  return graph.backend.get_node_property(node, reader.key);
}

std::optional<Value> get_node_property(const DirGraph& graph, std::uint32_t node, std::string_view property) {
  const auto type = graph.backend.node_type_of(node);
  // The type comes from the node itself, as aliases are resolved per type; the same property name
  // can read different fields on nodes of different types.
  if (!type.has_value()) return std::nullopt;
  const auto name = graph.interner.try_resolve(*type);
  if (!name.has_value()) return std::nullopt;
  return read_field(graph, field_reader(graph, *name, property), node);
}

storage::disk::IndexedFieldOf indexed_field_of(const DirGraph& graph) {
  return [&graph](InternedKey node_type, std::string_view property) {
    const auto name = graph.interner.try_resolve(node_type);
    // When the type key has no known name there are no aliases to consult, and the property passes
    // on unchanged.
    return storage::disk::plain_indexed_field(name.has_value() ? graph.resolve_alias(*name, property) : property);
  };
}

// Unlike graph.property_reader, this takes a const graph and cannot report a collision: the key is
// computed from the name alone.
PropertyReader field_reader(const DirGraph& graph, std::string_view node_type, std::string_view property) {
  std::string name(graph.resolve_alias(node_type, property));
  // The key must be computed before the next line moves the name away.
  const InternedKey key = InternedKey::from_name(name);
  return PropertyReader{std::move(name), key};
}

std::expected<void, Collision> run_pending_index_rebuild(DirGraph& graph) {
  if (!graph.index_rebuild_deferred) return {};
  // Cleared before the rebuild because the rebuild calls create_index and its siblings, which call
  // back here; with the flag still set they would recurse without end.
  graph.index_rebuild_deferred = false;
  return rebuild_indices_from_keys(graph);
}

std::expected<std::uint64_t, Collision> create_index(DirGraph& graph, std::string_view node_type,
                                                     std::string_view property) {
  // A pending rebuild goes first: while it is pending, populate_index_keys leaves the key lists
  // alone, and a new index would be missing from them.
  if (auto pending = run_pending_index_rebuild(graph); !pending) return std::unexpected(std::move(pending.error()));
  auto built = build_single<HashLayer<Value, NodeList>>(graph, node_type, property);
  if (!built) return std::unexpected(std::move(built.error()));
  // Taken before the layer is moved into the index. It counts distinct values, not nodes: three
  // nodes holding 5, 5 and 7 give 2.
  const std::uint64_t count = built->size();
  // Stored under the name as given although the values were read through the resolved one, so an
  // index made on an alias is found again under that alias.
  graph.property_indices.insert_or_assign(TypeProperty{node_type, property}, ValueIndex(std::move(*built)));
  return count;
}

std::expected<void, Collision> create_composite_index(DirGraph& graph, std::string_view node_type,
                                                      std::span<const std::string> properties) {
  if (auto pending = run_pending_index_rebuild(graph); !pending) return pending;
  TypeProperties key = composite_key(node_type, properties);
  // Readers follow the sorted names in the key, not the caller's order, so the stored composites
  // line up with the key.
  auto readers = readers_for(graph, node_type, key.second);
  if (!readers) return std::unexpected(std::move(readers.error()));
  HashLayer<CompositeValue, NodeList> entries;
  // The reverse of `entries`: the composite under which each node is filed. Both are filled in the
  // same pass and stored together, so they cover the same nodes.
  HashLayer<std::uint32_t, CompositeValue> node_keys;
  for_each_node(graph, node_type, [&](std::uint32_t node) {
    CompositeValue values = read_composite(graph, *readers, node);
    // A node with no value in any of the properties stays out of both maps. One with at least one
    // value is kept, for example as (Null, 5).
    if (all_null(values)) return;
    // Copies the composite as the key; it is still needed whole for the move into node_keys below.
    auto& entry = entries[values];
    if (!entry) entry.emplace();
    entry->push_back(node);
    node_keys.insert_or_assign(node, std::optional<CompositeValue>(std::move(values)));
  });
  graph.composite_indices.insert_or_assign(
      std::move(key), CompositeIndex{CompositeEntries(std::move(entries)), NodeKeyMap(std::move(node_keys))});
  return {};
}

std::expected<void, Collision> create_range_index(DirGraph& graph, std::string_view node_type,
                                                  std::string_view property) {
  if (auto pending = run_pending_index_rebuild(graph); !pending) return pending;
  auto built = build_single<OrderedLayer>(graph, node_type, property);
  if (!built) return std::unexpected(std::move(built.error()));
  graph.range_indices.insert_or_assign(TypeProperty{node_type, property}, LayeredRangeIndex(std::move(*built)));
  return {};
}

// Keeps the property order as given, unlike composite indexes, and leaves storing the result to
// the caller. Duplicates are counted and not treated as an error; the error case is a name
// collision.
std::expected<UniqueIndexBuild, Collision> build_unique_index(DirGraph& graph, std::string_view node_type,
                                                              std::span<const std::string> properties) {
  auto readers = readers_for(graph, node_type, properties);
  if (!readers) return std::unexpected(std::move(readers.error()));
  UniqueClaimants claimants = unique_claimants(graph, node_type, *readers);
  UniqueIndexBuild build;
  // Reserving first settles the bucket count that the ordering below is computed from; growth
  // during the inserts would make that order useless for the cache.
  build.index.reserve(claimants.nodes.size());
  // Claimants go in bucket by bucket, each bucket in type-index order (so the first node of a
  // composite keeps it): every insertion then touches buckets and entries just written, where
  // type-index order would miss the cache about twice per claimant on a large type. Their
  // values are fetched a few claimants ahead, as those lie at random.
  const std::vector<HashedPosition> order = in_bucket_order(claimants.hashes, build.index.bucket_count()).items;
  constexpr std::size_t kAhead = 8;
  const std::size_t width = claimants.width;
  // Larger than any real position, so the first duplicate met replaces it.
  std::uint32_t first_duplicate = UINT32_MAX;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) {
      const std::uint32_t ahead = order[i + kAhead].position;
      __builtin_prefetch(claimants.values.data() + ahead * width);
      __builtin_prefetch(claimants.nodes.data() + ahead);
    }
    const std::uint32_t at = order[i].position;
    // The values can be moved out because each position occurs once in the order.
    const auto first = std::make_move_iterator(claimants.values.begin() + static_cast<std::ptrdiff_t>(at * width));
    CompositeValue values(first, first + static_cast<std::ptrdiff_t>(width));
    const auto [held, inserted] = build.index.try_emplace(std::move(values), claimants.nodes[at]);
    if (inserted) continue;
    // Counts the claimants beyond the first of each composite: three nodes sharing one composite
    // add 2.
    ++build.duplicate_count;
    // The loop runs in bucket order, so the duplicate met first need not be the earliest in
    // type-index order. Keeping the smallest position settles that: duplicates met at positions 9,
    // 4 and 6 leave the composite of 4.
    if (at < first_duplicate) {
      first_duplicate = at;
      // Copied from the entry already in the index, which equals the rejected composite.
      build.first_duplicate = held->first;
    }
  }
  return build;
}

std::expected<std::pair<std::uint64_t, bool>, std::string> create_property_index_routed(DirGraph& graph,
                                                                                        std::string_view node_type,
                                                                                        std::string_view property) {
  // Checked before either build, so a refused name changes nothing and is not journaled.
  if (auto refused = reject_secondary_only_index_type(graph, node_type); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  std::pair<std::uint64_t, bool> created;
  if (storage::disk::DiskGraph* disk = graph.backend.disk_mut()) {
    auto count = disk->build_property_index(node_type, property, indexed_field_of(graph));
    if (!count) return std::unexpected(count.error().message());
    created = {*count, true};
  } else {
    auto count = create_index(graph, node_type, property);
    if (!count) return std::unexpected(count.error().message());
    created = {*count, false};
  }
  // Reached by both storages, and after a successful build alone, since each failure returned
  // above.
  note_declaration(graph, IndexDeclKind::Property, true, node_type, {std::string(property)});
  return created;
}

std::expected<void, Collision> declare_range_index(DirGraph& graph, std::string_view node_type,
                                                   std::string_view property) {
  if (auto built = create_range_index(graph, node_type, property); !built) return built;
  note_declaration(graph, IndexDeclKind::Range, true, node_type, {std::string(property)});
  return {};
}

std::expected<void, Collision> declare_composite_index(DirGraph& graph, std::string_view node_type,
                                                       std::span<const std::string> properties) {
  if (auto built = create_composite_index(graph, node_type, properties); !built) return built;
  // Journals the names in the caller's order, while the index itself is keyed by the sorted ones.
  note_declaration(graph, IndexDeclKind::Composite, true, node_type, {properties.begin(), properties.end()});
  return {};
}

std::expected<bool, std::string> drop_index(DirGraph& graph, std::string_view node_type, std::string_view property) {
  // Without this, an index that is still just a key list entry would not be found here, and the
  // later rebuild would bring it back after the drop.
  if (auto pending = run_pending_index_rebuild(graph); !pending) return std::unexpected(pending.error().message());
  if (storage::disk::DiskGraph* disk = graph.backend.disk_mut()) {
    auto dropped = disk->drop_property_index(node_type, property);
    // An error or a false from the disk graph is returned as it came, with nothing journaled.
    if (dropped.has_value() && *dropped) {
      note_declaration(graph, IndexDeclKind::Property, false, node_type, {std::string(property)});
    }
    return dropped;
  }
  const auto found = graph.property_indices.find(std::pair{node_type, property});
  if (found == graph.property_indices.end()) return false;
  graph.property_indices.erase(found);
  note_declaration(graph, IndexDeclKind::Property, false, node_type, {std::string(property)});
  return true;
}

std::expected<bool, Collision> drop_range_index(DirGraph& graph, std::string_view node_type,
                                                std::string_view property) {
  if (auto pending = run_pending_index_rebuild(graph); !pending) return std::unexpected(std::move(pending.error()));
  const auto found = graph.range_indices.find(std::pair{node_type, property});
  if (found == graph.range_indices.end()) return false;
  graph.range_indices.erase(found);
  note_declaration(graph, IndexDeclKind::Range, false, node_type, {std::string(property)});
  return true;
}

std::expected<bool, Collision> drop_composite_index(DirGraph& graph, std::string_view node_type,
                                                    std::span<const std::string> properties) {
  if (auto pending = run_pending_index_rebuild(graph); !pending) return std::unexpected(std::move(pending.error()));
  // composite_key sorts the names as the builder did, so dropping (b, a) removes the index made on
  // (a, b).
  if (graph.composite_indices.erase(composite_key(node_type, properties)) == 0) return false;
  note_declaration(graph, IndexDeclKind::Composite, false, node_type, {properties.begin(), properties.end()});
  return true;
}

// Looks at the in-memory map alone. The graph is const, so a pending rebuild is not run from here.
bool has_index(const DirGraph& graph, std::string_view node_type, std::string_view property) {
  return graph.property_indices.contains(std::pair{node_type, property});
}

bool has_any_index(const DirGraph& graph, std::string_view node_type, std::string_view property) {
  if (has_index(graph, node_type, property)) return true;
  const storage::disk::DiskGraph* disk = graph.backend.disk();
  return disk != nullptr && disk->has_property_index(node_type, property);
}

bool has_composite_index(const DirGraph& graph, std::string_view node_type, std::span<const std::string> properties) {
  return graph.composite_indices.contains(composite_key(node_type, properties));
}

// Refuses a name when it is a secondary label and neither has a type-index entry nor appears in
// the schema. A name that is both a label and a node type is accepted, as is a name unknown to the
// graph.
std::expected<void, std::string> reject_secondary_only_index_type(const DirGraph& graph, std::string_view name) {
  if (!graph.has_secondary_labels || !graph.secondary_labels.contains(InternedKey::from_name(name))) return {};
  if (graph.type_indices.contains_key(name)) return {};
  // A type declared in the schema may be indexed before it has its first node.
  if (graph.schema_definition.has_value() && graph.schema_definition->node_schemas.contains(std::string(name))) {
    return {};
  }
  return std::unexpected(fmt::format(
      "'{0}' is a secondary label, not a node type: property indexes are keyed by primary type, so this index would "
      "never be consulted. MATCH (n:{0}) already resolves through the secondary-label candidate index; create "
      "property indexes on the nodes' primary type instead.",
      name));
}

TypeProperties composite_key(std::string_view node_type, std::span<const std::string> properties) {
  TypeProperties key{std::string(node_type), {properties.begin(), properties.end()}};
  std::sort(key.second.begin(), key.second.end());
  return key;
}

// Replaces the indexes one at a time and stops at the first collision; those rebuilt before it
// keep their new contents.
std::expected<void, Collision> rebuild_type_indexes(DirGraph& graph, std::string_view node_type) {
  // Copies the matching keys first, because the builders below write into the very map being
  // walked.
  const auto of_type = [&](const auto& map) {
    std::vector<typename std::remove_cvref_t<decltype(map)>::key_type> keys;
    for (const auto& [key, index] : map) {
      if (key.first == node_type) keys.push_back(key);
    }
    return keys;
  };
  for (const auto& [type, property] : of_type(graph.property_indices)) {
    if (auto built = create_index(graph, type, property); !built) return std::unexpected(std::move(built.error()));
  }
  for (const auto& [type, property] : of_type(graph.range_indices)) {
    if (auto built = create_range_index(graph, type, property); !built) return built;
  }
  for (const auto& [type, properties] : of_type(graph.composite_indices)) {
    if (auto built = create_composite_index(graph, type, properties); !built) return built;
  }
  for (const auto& key : of_type(graph.unique_indices)) {
    auto built = build_unique_index(graph, key.first, key.second);
    if (!built) return std::unexpected(std::move(built.error()));
    // Of the nodes sharing a composite, the first in type-index order is held; the duplicate count
    // of the build is not passed on.
    graph.unique_indices.insert_or_assign(key, std::move(built->index));
  }
  return {};
}

void compact_indexes(DirGraph& graph) {
  for (auto& [key, index] : graph.property_indices) index.try_compact();
  for (auto& [key, index] : graph.composite_indices) index.try_compact();
  for (auto& [key, index] : graph.range_indices) index.try_compact();
}

// Loops over copies of the lists, so the graph may change during the builds without disturbing the
// iteration.
std::expected<void, Collision> rebuild_indices_from_keys(DirGraph& graph) {
  for (const auto& [type, property] : std::vector(graph.property_index_keys)) {
    if (auto built = create_index(graph, type, property); !built) return std::unexpected(std::move(built.error()));
  }
  for (const auto& [type, properties] : std::vector(graph.composite_index_keys)) {
    if (auto built = create_composite_index(graph, type, properties); !built) return built;
  }
  // The builder sorts property names, so the list is taken again from the live keys: a loaded (T,
  // [b, a]) becomes (T, [a, b]).
  graph.composite_index_keys = sorted_keys(graph.composite_indices);
  for (const auto& [type, property] : std::vector(graph.range_index_keys)) {
    if (auto built = create_range_index(graph, type, property); !built) return built;
  }
  // Constraint keys keep their property order, since the unique index is both built and stored in
  // that order.
  for (const auto& [type, properties] : std::vector(graph.unique_constraint_keys)) {
    auto built = build_unique_index(graph, type, properties);
    if (!built) return std::unexpected(std::move(built.error()));
    graph.unique_indices.insert_or_assign(TypeProperties{type, properties}, std::move(built->index));
  }
  return {};
}

void defer_index_rebuild_from_keys(DirGraph& graph) {
  sort_dedup(graph.property_index_keys);
  // Sorts the names inside each key before the keys are compared, so that [b, a] and [a, b] become
  // equal and sort_dedup keeps one. Unique constraint keys are not treated so, because their order
  // counts.
  for (auto& [type, properties] : graph.composite_index_keys) std::sort(properties.begin(), properties.end());
  sort_dedup(graph.composite_index_keys);
  sort_dedup(graph.range_index_keys);
  sort_dedup(graph.unique_constraint_keys);
  graph.index_rebuild_deferred = true;
}

void populate_index_keys(DirGraph& graph) {
  // While the rebuild is pending the lists are the record of what was declared; refilling them
  // from the live maps would lose indexes not built yet.
  if (graph.index_rebuild_deferred) return;
  graph.property_index_keys = sorted_keys(graph.property_indices);
  graph.composite_index_keys = sorted_keys(graph.composite_indices);
  graph.range_index_keys = sorted_keys(graph.range_indices);
  graph.unique_constraint_keys = sorted_keys(graph.unique_indices);
  prune_constraint_names(graph);
}

}  // namespace ombrel::graph::dir_graph
