#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Point lookups through the equality and composite indexes. None means that no index answers
// (the caller scans); an empty list means that an index answers and no node matches. None of
// these runs a pending rebuild: while one is pending every lookup answers none.

// The property whose equality index answers an equality on (type, property), or none.
std::optional<std::string> point_lookup_index_key(const DirGraph& graph, std::string_view node_type,
                                                  std::string_view property);
// The index keys a query value stands for, the value first; none when no index can answer.
std::optional<std::vector<Value>> equality_keys(const Value& value);
// Removes repeated nodes in place, keeping first occurrences in order.
void dedup_hits(std::vector<std::uint32_t>& hits);
std::optional<std::vector<std::uint32_t>> lookup_by_index(const DirGraph& graph, std::string_view node_type,
                                                          std::string_view property, const Value& value);
// An equality on every property of a composite index at once (names in any order).
std::optional<std::vector<std::uint32_t>> lookup_by_composite_predicate(const DirGraph& graph,
                                                                        std::string_view node_type,
                                                                        std::span<const std::string> properties,
                                                                        std::span<const Value> values);
// Whether a persistent index on `candidate` may serve a point lookup of `property`.
bool persistent_index_answers_point_lookup(const DirGraph& graph, std::optional<std::string_view> node_type,
                                           std::string_view property, std::string_view candidate);

}  // namespace ombrel::graph::dir_graph
