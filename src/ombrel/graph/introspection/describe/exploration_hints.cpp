/*
 * Finds core types that no connection touches and possible joins between types, and writes both as
 * one optional element. A gate on type and edge counts runs first, so the candidate search is not
 * reached for graphs outside the limits. Both lists are computed before any output, because the
 * element is left out as a whole when both are empty. Whether a type is connected is judged from
 * the caller's statistics alone.
 */
#include "ombrel/graph/introspection/describe/exploration_hints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/ranking.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"
#include "ombrel/graph/introspection/join_candidates.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;
using TypeCount = NamedCount;

// The minimum of two counts all types, supporting ones included, while the upper limit counts core
// types only. One core and one supporting type with a single edge therefore pass, and so do 200
// core types, but not 201.
bool worth_hinting(const DirGraph& graph) {
  return graph.type_indices.len() >= 2 && graph.backend.edge_count() > 0 && core_type_count(graph) <= kHintedCoreTypes;
}

// The kDisconnectedShown most populated core types that no record touches, ties by name.
std::vector<TypeCount> disconnected_types(const DirGraph& graph, const std::vector<ConnectionTypeStats>& stats) {
  // Holds views of the names in `stats` and no copies, so `stats` must stay unchanged while the
  // set is in use.
  std::unordered_set<std::string_view> connected;
  // Being at either end is enough, so a type whose connections lead only to itself counts as
  // connected too.
  for (const ConnectionTypeStats& record : stats) {
    connected.insert(record.source_types.begin(), record.source_types.end());
    connected.insert(record.target_types.begin(), record.target_types.end());
  }
  std::vector<TypeCount> found;
  for (const auto& [type, nodes] : graph.type_indices.iter()) {
    if (!graph.parent_types->contains(type) && !connected.contains(type)) found.emplace_back(type, nodes.size());
  }
  // Sorting has to come before the cut, or the ten kept would depend on index order. Of 12 types
  // found, the two with the fewest nodes are dropped.
  sort_by_count_then_name(found);
  if (found.size() > kDisconnectedShown) found.resize(kDisconnectedShown);
  return found;
}

// Writes the enclosing element even for an empty list, so the caller checks for entries first.
void write_disconnected(std::string& out, const std::vector<TypeCount>& types) {
  out += "    <disconnected>\n";
  for (const auto& [type, nodes] : types) {
    out += fmt::format("      <type name=\"{}\" nodes=\"{}\" hint=\"No connections to other types\"/>\n",
                       xml_escape(type), nodes);
  }
  out += "    </disconnected>\n";
}

// Expects a non-empty list, like write_disconnected. Each side is written as type.property, with
// both names escaped separately.
void write_join_candidates(std::string& out, const std::vector<JoinCandidate>& candidates) {
  out += "    <join_candidates>\n";
  for (const JoinCandidate& c : candidates) {
    out += fmt::format(
        "      <candidate left=\"{}.{}\" left_unique=\"{}\" right=\"{}.{}\" right_unique=\"{}\" overlap=\"{}\" "
        "hint=\"Possible name-based link\"/>\n",
        xml_escape(c.left_type), xml_escape(c.left_property), c.left_unique, xml_escape(c.right_type),
        xml_escape(c.right_property), c.right_unique, c.overlap);
  }
  out += "    </join_candidates>\n";
}

}  // namespace

void write_exploration_hints(std::string& out, const DirGraph& graph, const std::vector<ConnectionTypeStats>& stats) {
  if (!worth_hinting(graph)) return;
  const std::vector<TypeCount> disconnected = disconnected_types(graph, stats);
  const std::vector<JoinCandidate> candidates = compute_join_candidates(graph, stats);
  // Has to precede the opening tag, since nothing already appended is taken back.
  if (disconnected.empty() && candidates.empty()) return;
  out += "  <exploration_hints>\n";
  if (!disconnected.empty()) write_disconnected(out, disconnected);
  if (!candidates.empty()) write_join_candidates(out, candidates);
  out += "  </exploration_hints>\n";
}

}  // namespace ombrel::graph::introspection::describe
