#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_clause {

// Matches grouped as a grouped projection groups the rows they make: by their group node in
// order of first match, then the nodes of equal key values merged in that order. Per final
// group its key values and the group node of its first match; the matches' positions final
// group after final group, inside one its nodes' matches node after node, each in match order.
struct MatchGroups {
  std::vector<std::vector<datatypes::Value>> keys;
  std::vector<std::uint32_t> first_node;
  std::vector<std::size_t> members;     // positions of the matches, final group after final group
  std::vector<std::size_t> offsets{0};  // final group f's matches at [offsets[f], offsets[f + 1])
};

// The key values of a group node.
using GroupNodeKeys = std::function<std::vector<datatypes::Value>(std::uint32_t node)>;

// The groups of the matches whose group nodes are `group_nodes`, in match order, keyed by
// `keys`; fails with the executor's interrupt.
[[nodiscard]] std::expected<MatchGroups, std::string> group_matches(const CypherExecutor& executor,
                                                                   std::span<const std::uint32_t> group_nodes,
                                                                   const GroupNodeKeys& keys);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
