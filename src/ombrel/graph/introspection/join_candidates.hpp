#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/introspection/connection_stats.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

// Two unconnected node types (left before right in byte order) that share a property whose
// sampled value texts overlap.
struct JoinCandidate {
  std::string left_type;
  std::string left_property;
  std::uint64_t left_unique = 0;  // value texts sampled on the left, at most kSampleTexts
  std::string right_type;
  std::string right_property;  // the same name as left_property
  std::uint64_t right_unique = 0;
  std::uint64_t overlap = 0;  // texts on both sides, at least 1
  friend bool operator==(const JoinCandidate&, const JoinCandidate&) = default;
};

// At most this many distinct value texts are sampled per (node type, property).
inline constexpr std::size_t kSampleTexts = 100;
// The scan over type pairs stops once this many candidates exist; this many are kept.
inline constexpr std::size_t kJoinCandidatesScanned = 15;
inline constexpr std::size_t kJoinCandidatesKept = 5;

// (node type, property) → its sampled value texts, none when it has none; a pair not yet
// sampled has no entry. One cache serves one compute_join_candidates call.
using SampleCache = std::map<std::pair<std::string, std::string>, std::optional<std::unordered_set<std::string>>>;

// True when both declared type names are string-like ("str", "string", "uniqueid") or both
// numeric ("int", "int64", "float", "float64"), compared whole and ignoring ASCII case; any
// other name is compatible with nothing, itself included.
bool types_compatible(std::string_view a, std::string_view b);

// Fills the cache entry of (node_type, property) unless it exists: the texts of the values
// the type's nodes hold for the property, in position order, until kSampleTexts distinct ones
// are found. Integers in decimal, floats in their shortest digits without exponent ("1" for
// 1.0, "inf", "-inf"), strings as themselves, any other kind as its debug text; Null and NaN
// are skipped. No bound on the nodes read.
void populate_sample(SampleCache& cache, const dir_graph::DirGraph& graph, std::string_view node_type,
                     std::string_view property);

// At most kJoinCandidatesKept candidates, by overlap descending, then left type, right type
// and property: pairs of node types without a parent type that no connection of `stats` joins
// in either direction, sharing a property both declare with compatible types in the node type
// metadata and with at least one value text in common. The scan over pairs, in byte order,
// stops before the next pair once kJoinCandidatesScanned candidates exist.
std::vector<JoinCandidate> compute_join_candidates(const dir_graph::DirGraph& graph,
                                                   const std::vector<ConnectionTypeStats>& stats);

}  // namespace ombrel::graph::introspection
