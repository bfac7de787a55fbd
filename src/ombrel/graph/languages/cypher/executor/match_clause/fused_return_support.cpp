/*
 * Finds the group nodes of a fused MATCH ... RETURN count aggregate, counts the matches of each
 * one and helps keep only the best k groups. Candidates come from the type index when one plain
 * label describes the node, else from the pattern engine. GroupNodeCounter plans its one-hop count
 * once at construction, and count() then runs that plan for one node after another. LargestK and
 * emit_threshold are two ways to apply a limit: a bounded heap of pairs, or a cut-off value taken
 * from finished counts.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_return_support.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

using core::pattern_matching::EdgeDirection;

bool GroupedPattern::group_is_target() const {
  // Any direction other than Incoming and Outgoing gives false, whichever end holds the group.
  return edge->direction == (group_first ? EdgeDirection::Incoming : EdgeDirection::Outgoing);
}

GroupNodeCounter::GroupNodeCounter(const CypherExecutor& executor, const GroupedPattern& pattern)
    : executor_(executor), pattern_(pattern) {
  if (!pattern.three_elements()) return;
  // Which end is bound does not depend on the node: the plan of one serves every node.
  const std::pair<std::string, std::uint32_t> bound[] = {{pattern.group_variable, 0}};
  one_hop_ = plan_one_hop_count(bound, pattern.elements, pattern.distinct_count);
  if (one_hop_ && storage_counts_serve(executor.graph, *one_hop_)) by_storage_.emplace(*one_hop_);
}

GroupOutcome GroupNodeCounter::count(std::uint32_t node) const {
  if (!pattern_.three_elements()) {
    return executor_.count_two_hop_from_anchor(pattern_.elements, node, !pattern_.group_first);
  }
  if (!one_hop_) return 0;
  CountOutcome counted = [&] {
    if (by_storage_) return by_storage_->from(executor_, node);
    OneHopCount from_node = *one_hop_;
    // The plan was made with node 0 as a placeholder; a copy gets the real anchor, so the shared
    // plan stays unchanged for the next call.
    from_node.anchor = node;
    return count_incident_by_walk(executor_, from_node);
  }();
  if (!counted) return std::unexpected(std::move(counted.error()));
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*counted, std::numeric_limits<std::int64_t>::max()));
}

NodesOutcome engine_candidates(const CypherExecutor& executor, const NodePattern& node, const std::string& variable) {
  const PatternElement alone[] = {node};
  auto matches = run_pattern(executor, {.elements = alone,
                                        .prebound = core::pattern_matching::empty_bindings(),
                                        .ceiling_label = "fused MATCH/RETURN aggregate"});
  if (!matches) return std::unexpected(std::move(matches.error()));
  return matched_nodes(*matches, variable, false);
}

std::vector<std::uint32_t> matched_nodes(const core::pattern_matching::MatchList& matches, const std::string& variable,
                                         bool first_only) {
  std::vector<std::uint32_t> nodes;
  nodes.reserve(matches.size());
  std::unordered_set<std::uint32_t> seen;
  const auto add = [&](std::uint32_t node) {
    // Without first_only the test stops before the insert, so seen stays empty and duplicates
    // pass.
    if (!first_only || seen.insert(node).second) nodes.push_back(node);
  };
  for (const auto& match : matches) {
    for (const auto& [name, bound] : match.bindings) {
      if (name != variable) continue;
      if (const auto* ref = std::get_if<core::pattern_matching::binding::NodeRef>(&bound)) add(ref->index);
      if (const auto* full = std::get_if<core::pattern_matching::binding::Node>(&bound)) add(full->index);
      break;
    }
  }
  return nodes;
}

NodesOutcome group_candidates(const CypherExecutor& executor, const NodePattern& group, const std::string& variable) {
  if (group.node_type && group.extra_labels.empty() && !group.alt_labels && !has_property_map(group.properties)) {
    // A type the index has no entry for falls through to the engine.
    if (const auto nodes = executor.graph.type_indices.get(*group.node_type)) return nodes->to_vec();
  }
  return engine_candidates(executor, group, variable);
}

bool peer_table_relationship(const EdgePattern& edge) {
  return edge.connection_type && !edge.connection_types && !edge.var_length && !has_property_map(edge.properties) &&
         !edge.edge_filter;
}

void LargestK::offer(RankedNode pair) {
  if (k_ == 0) return;
  heap_.push_back(pair);
  std::ranges::push_heap(heap_, std::greater<>());
  // With k = 2, the ranks 5, 3 and 4 fill the heap to three entries; 3, the smallest, sits at the
  // front and is dropped.
  if (heap_.size() > k_) {
    std::ranges::pop_heap(heap_, std::greater<>());
    heap_.pop_back();
  }
}

std::vector<RankedNode> LargestK::take() && {
  std::ranges::sort(heap_, std::greater<>());
  return std::move(heap_);
}

std::optional<std::int64_t> emit_threshold(std::vector<std::int64_t> counts, const CountCut& cut) {
  // The k = 0 test also keeps k - 1 from wrapping. For counts 5, 3, 9, 3 and k = 2 the threshold
  // is 5 when descending and 3 when ascending.
  if (cut.k == 0 || counts.size() < cut.k) return std::nullopt;
  const auto kth = counts.begin() + static_cast<std::ptrdiff_t>(cut.k - 1);
  if (cut.descending) {
    std::nth_element(counts.begin(), kth, counts.end(), std::greater<>());
  } else {
    std::nth_element(counts.begin(), kth, counts.end());
  }
  return *kth;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
