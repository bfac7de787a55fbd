#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ombrel/graph/schema/type_id_index.hpp"

namespace ombrel::graph::dir_graph {

class DirGraph;

// The graph's id lookups by node type, over its id index store. Readers may call
// lookup_by_id_normalized and compute_id_index on shared graphs from many threads; the others
// need the graph exclusively.

// The `n` most recently appended nodes of the type, in list order; none for an unknown type,
// n of 0, or fewer than n nodes.
std::optional<std::vector<std::uint32_t>> appended_tail(const DirGraph& graph, std::string_view node_type,
                                                        std::size_t n);
// A new index of the type's nodes by id (a repeated id keeps the node later in the type's list,
// and the repeats are warned about); an empty General index for an unknown type.
schema::TypeIdIndex compute_id_index(const DirGraph& graph, std::string_view node_type);
// Gives the type an id index entry when the store has none.
void build_id_index(DirGraph& graph, std::string_view node_type);
// Lookups of a type without an index entry that read its nodes instead of building the entry.
inline constexpr std::uint32_t kLookupsBeforeIdIndex = 4;

// The node of `id` in the type (numeric look-alikes match). Without an entry in the store, the
// type's first kLookupsBeforeIdIndex lookups read its nodes, and a later one builds the entry.
std::optional<std::uint32_t> lookup_by_id_normalized(const DirGraph& graph, std::string_view node_type,
                                                     const schema::Value& id);
// Adds the type's `n` newest nodes to its existing entry; false, changing nothing, when there
// is no entry or the tail cannot be vouched for (the caller then drops and rebuilds it).
bool fold_appended_ids_into_index(DirGraph& graph, std::string_view node_type, std::size_t n);
// Reports `count` repeated ids of a type on standard error: five warnings per process, then one
// notice that further ones are suppressed, then nothing.
void warn_on_duplicate_ids(std::size_t count, std::string_view node_type);

}  // namespace ombrel::graph::dir_graph
