/*
 * Packages finished partitions for the caller, turning community numbers per position into node
 * and community pairs and scoring the final partition. Both result builders rely on the numbers
 * standing in the same order as the node list.
 */
#include <algorithm>

#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms {
namespace {

// Needs one community number for each listed node.
std::vector<NodeCommunity> paired(const NodeList& nodes, std::span<const std::uint32_t> communities) {
  std::vector<NodeCommunity> pairs;
  pairs.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) pairs.push_back({nodes[i], communities[i]});
  return pairs;
}

// The modularity of one community per position, the listed nodes being the scope.
double listed_modularity(const dir_graph::DirGraph& graph, const NodeList& nodes,
                         std::span<const std::uint32_t> communities, const std::optional<std::string>& weight_property,
                         const ConnectionNames& connection_types) {
  const std::uint32_t bound = graph.backend.node_slot_bound();
  // Unlisted slots also read 0 here, so only `in_scope` tells them apart from members of community
  // 0.
  std::vector<std::uint32_t> by_node(bound, 0);
  NodeSet in_scope(bound);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    by_node[nodes[i]] = communities[i];
    in_scope.insert(nodes[i]);
  }
  return compute_modularity(graph, by_node, in_scope, weight_property, connection_types);
}

}  // namespace

// Example: 7, 3, 7, 5 becomes 0, 1, 0, 2 with a count of 3. The table starts with one slot per
// position and grows to 8 when it meets the 7, so numbers above the position count are accepted.
DenseCommunities renumber_communities(std::span<const std::uint32_t> assignment) {
  constexpr std::uint32_t kUnnumbered = 0xFFFFFFFFu;
  DenseCommunities dense;
  dense.assignment.reserve(assignment.size());
  std::vector<std::uint32_t> renumbered(assignment.size(), kUnnumbered);
  for (const std::uint32_t community : assignment) {
    // The addition is done in size_t so that the largest 32-bit number does not wrap to 0.
    if (community >= renumbered.size()) renumbered.resize(community + std::size_t{1}, kUnnumbered);
    if (renumbered[community] == kUnnumbered) renumbered[community] = dense.count++;
    dense.assignment.push_back(renumbered[community]);
  }
  return dense;
}

CommunityResult build_community_result(const dir_graph::DirGraph& graph, const NodeList& nodes,
                                       const std::vector<Communities>& levels,
                                       const std::optional<std::string>& weight_property,
                                       const ConnectionNames& connection_types) {
  const Communities& last = levels.back();
  CommunityResult result;
  // The highest number plus one is the count only if the last level is numbered densely from 0. An
  // empty partition has no maximum to dereference, hence the separate case.
  result.num_communities = nodes.empty() ? 0 : *std::max_element(last.begin(), last.end()) + 1;
  result.modularity = listed_modularity(graph, nodes, last, weight_property, connection_types);
  for (const Communities& level : levels) result.levels.push_back(paired(nodes, level));
  result.assignments = result.levels.back();
  return result;
}

CommunityResult label_prop_result(const dir_graph::DirGraph& graph, const NodeList& nodes,
                                  std::span<const std::uint32_t> labels, const ConnectionNames& connection_types) {
  const DenseCommunities dense = renumber_communities(labels);
  CommunityResult result;
  result.assignments = paired(nodes, dense.assignment);
  result.num_communities = dense.count;
  // The labels as given serve here, since modularity depends on which nodes share a label and not
  // on its number.
  result.modularity = listed_modularity(graph, nodes, labels, std::nullopt, connection_types);
  return result;
}

}  // namespace ombrel::graph::algorithms
