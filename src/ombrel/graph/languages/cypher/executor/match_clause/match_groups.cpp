#include "ombrel/graph/languages/cypher/executor/match_clause/match_groups.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

constexpr std::uint32_t kUngrouped = std::numeric_limits<std::uint32_t>::max();

// Numbers nodes in the order they are first met: by a table over node indices where the nodes
// met are many beside their range, by a hash map where they are few, as the ends of an anchored
// walk are, for which a table would be zeroed across the whole graph.
class FirstSightNumbers {
 public:
  explicit FirstSightNumbers(std::span<const std::uint32_t> nodes) {
    const std::uint32_t highest = nodes.empty() ? 0 : std::ranges::max(nodes);
    if (std::size_t{highest} < kTableSpread * nodes.size()) {
      table_.assign(std::size_t{highest} + 1, kUngrouped);
    } else {
      sparse_.reserve(nodes.size());
    }
  }

  // The number of `node`, listed in `numbered` when it is met for the first time.
  std::uint32_t of(std::uint32_t node, std::vector<std::uint32_t>& numbered) {
    const auto next = static_cast<std::uint32_t>(numbered.size());
    std::uint32_t& number = table_.empty() ? sparse_.try_emplace(node, next).first->second : table_[node];
    if (number == kUngrouped) number = next;
    if (number == next) numbered.push_back(node);
    return number;
  }

 private:
  static constexpr std::size_t kTableSpread = 16;
  std::vector<std::uint32_t> table_;
  std::unordered_map<std::uint32_t, std::uint32_t> sparse_;
};

// Lists the matches final group after final group; inside one, its first-level groups in
// order, each with its matches in order.
void list_members(std::span<const std::uint32_t> first_of_match, std::span<const std::uint32_t> final_of,
                  MatchGroups& groups) {
  std::vector<std::size_t> first_size(final_of.size(), 0);
  for (const std::uint32_t g : first_of_match) ++first_size[g];
  groups.offsets.assign(groups.keys.size() + 1, 0);
  for (std::size_t g = 0; g < final_of.size(); ++g) groups.offsets[final_of[g] + 1] += first_size[g];
  for (std::size_t f = 0; f < groups.keys.size(); ++f) groups.offsets[f + 1] += groups.offsets[f];
  std::vector<std::size_t> next_free(groups.offsets.begin(), groups.offsets.end() - 1);
  std::vector<std::size_t> next_of_first(final_of.size());
  for (std::size_t g = 0; g < final_of.size(); ++g) {
    next_of_first[g] = next_free[final_of[g]];
    next_free[final_of[g]] += first_size[g];
  }
  groups.members.resize(first_of_match.size());
  for (std::size_t i = 0; i < first_of_match.size(); ++i) groups.members[next_of_first[first_of_match[i]]++] = i;
}

}  // namespace

std::expected<MatchGroups, std::string> group_matches(const CypherExecutor& executor,
                                                      std::span<const std::uint32_t> group_nodes,
                                                      const GroupNodeKeys& keys) {
  FirstSightNumbers first_of_node(group_nodes);
  std::vector<std::uint32_t> nodes;  // per first-level group its node
  std::vector<std::uint32_t> first_of_match(group_nodes.size());
  for (std::size_t i = 0; i < group_nodes.size(); ++i) first_of_match[i] = first_of_node.of(group_nodes[i], nodes);
  MatchGroups groups;
  std::vector<std::uint32_t> final_of(nodes.size());
  std::unordered_multimap<std::size_t, std::uint32_t> by_hash;
  const ValueKeyHash hash;
  for (std::size_t g = 0; g < nodes.size(); ++g) {
    if (auto passed = executor.check_interrupt_periodic(g); !passed) return std::unexpected(std::move(passed.error()));
    std::vector<datatypes::Value> key = keys(nodes[g]);
    const std::size_t seed = hash(key);
    std::uint32_t merged = kUngrouped;
    for (auto [at, end] = by_hash.equal_range(seed); at != end && merged == kUngrouped; ++at) {
      if (std::ranges::equal(groups.keys[at->second], key)) merged = at->second;
    }
    if (merged == kUngrouped) {
      merged = static_cast<std::uint32_t>(groups.keys.size());
      by_hash.emplace(seed, merged);
      groups.keys.push_back(std::move(key));
      groups.first_node.push_back(nodes[g]);
    }
    final_of[g] = merged;
  }
  list_members(first_of_match, final_of, groups);
  return groups;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
