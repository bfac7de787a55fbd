#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

using Collision = datatypes::InternerCollision;

// The user indexes of a graph: declaration, build from the current nodes, drop, existence, and
// the key lists a loaded graph rebuilds from. Every build reads a property through its
// resolved name ("id" and "title" through the node's id and title).

// What building a unique index found; nothing is stored.
struct UniqueIndexBuild {
  UniqueIndex index;                // the node met first for each composite
  std::uint64_t duplicate_count = 0;
  CompositeValue first_duplicate;   // empty when there was none
};

// Runs the rebuild a deferred load left pending (the flag is cleared first).
[[nodiscard]] std::expected<void, Collision> run_pending_index_rebuild(DirGraph& graph);

// Builds the equality index of (type, property), replacing any; gives the distinct values.
[[nodiscard]] std::expected<std::uint64_t, Collision> create_index(DirGraph& graph, std::string_view node_type,
                                                                  std::string_view property);
// Builds the composite index over the properties (stored sorted), replacing any.
[[nodiscard]] std::expected<void, Collision> create_composite_index(DirGraph& graph, std::string_view node_type,
                                                                    std::span<const std::string> properties);
[[nodiscard]] std::expected<void, Collision> create_range_index(DirGraph& graph, std::string_view node_type,
                                                                std::string_view property);
// The unique index of the properties in the given order over the current nodes.
[[nodiscard]] std::expected<UniqueIndexBuild, Collision> build_unique_index(DirGraph& graph,
                                                                            std::string_view node_type,
                                                                            std::span<const std::string> properties);
// CREATE INDEX: refuses a secondary label, builds the persistent index of a disk graph or the
// in-memory index of any other storage, journals the declaration; gives (count, persistent).
[[nodiscard]] std::expected<std::pair<std::uint64_t, bool>, std::string> create_property_index_routed(
    DirGraph& graph, std::string_view node_type, std::string_view property);
[[nodiscard]] std::expected<void, Collision> declare_range_index(DirGraph& graph, std::string_view node_type,
                                                                 std::string_view property);
[[nodiscard]] std::expected<void, Collision> declare_composite_index(DirGraph& graph, std::string_view node_type,
                                                                     std::span<const std::string> properties);
// Drops an index and journals it; false (nothing journaled) when there was none.
[[nodiscard]] std::expected<bool, std::string> drop_index(DirGraph& graph, std::string_view node_type,
                                                          std::string_view property);
[[nodiscard]] std::expected<bool, Collision> drop_range_index(DirGraph& graph, std::string_view node_type,
                                                              std::string_view property);
// The names may come in any order.
[[nodiscard]] std::expected<bool, Collision> drop_composite_index(DirGraph& graph, std::string_view node_type,
                                                                  std::span<const std::string> properties);

// Existence, by the names exactly as given (aliases are not resolved).
bool has_index(const DirGraph& graph, std::string_view node_type, std::string_view property);
bool has_any_index(const DirGraph& graph, std::string_view node_type, std::string_view property);
bool has_composite_index(const DirGraph& graph, std::string_view node_type, std::span<const std::string> properties);
// The refusal of an index on a name that is only a secondary label; nothing otherwise.
[[nodiscard]] std::expected<void, std::string> reject_secondary_only_index_type(const DirGraph& graph,
                                                                                std::string_view name);
// (type, properties sorted ascending), duplicates kept.
TypeProperties composite_key(std::string_view node_type, std::span<const std::string> properties);

// Builds again from the current nodes every equality, range, composite and unique index of
// the type (after a bulk load changed its nodes).
[[nodiscard]] std::expected<void, Collision> rebuild_type_indexes(DirGraph& graph, std::string_view node_type);

// Merges, in every user index, the newest layers that no other copy of the graph holds (run
// when a writer obtains its private graph).
void compact_indexes(DirGraph& graph);

// Builds every index the key lists declare (the caller cleared the pending flag).
[[nodiscard]] std::expected<void, Collision> rebuild_indices_from_keys(DirGraph& graph);
// Sorts and deduplicates the loaded key lists and leaves the build pending.
void defer_index_rebuild_from_keys(DirGraph& graph);
// Before a save: the key lists from the live indexes, stale constraint names pruned; nothing
// while the rebuild is pending.
void populate_index_keys(DirGraph& graph);

// A property read as the builders read it: "id" and "title" through the node, any other name
// through its key; none when the node has no value.
std::optional<Value> read_field(const DirGraph& graph, const PropertyReader& reader, std::uint32_t node);
// A node's value of `property` read as read_field reads it, the name resolved through the
// aliases of the node's type (a Track's "content_hash" is its id); none when the node, its type
// name or the value is missing. Answers alike on every storage.
std::optional<Value> get_node_property(const DirGraph& graph, std::uint32_t node, std::string_view property);
// What a disk graph's persistent index on each (type, property) holds: "id", "title" and the
// type's aliases for them read the node's id and title, as read_field does. Borrows `graph`.
storage::disk::IndexedFieldOf indexed_field_of(const DirGraph& graph);
// The reader of a property without registering its name (for names an index or constraint
// declaration registered, and for reads that only match keys).
PropertyReader field_reader(const DirGraph& graph, std::string_view node_type, std::string_view property);

}  // namespace ombrel::graph::dir_graph
