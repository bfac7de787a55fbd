#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct OrderedGroupCut;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// What the fused MATCH ... RETURN count aggregate needs beside its node grouping: the pattern
// read as group node, relationship and peer, the per-group-node count, the candidate lists,
// property grouping and the bounded selections of ORDER BY count LIMIT k.
namespace ombrel::graph::languages::cypher::executor::match_clause {

using GroupOutcome = std::expected<std::int64_t, std::string>;
using NodesOutcome = std::expected<std::vector<std::uint32_t>, std::string>;
// A group node ranked for a bounded selection: (rank, node), both possibly negated.
using RankedNode = std::pair<std::int64_t, std::int64_t>;

// The pattern as the operator reads it: the group node at one end, the relationship next to
// it and the node at its other end (in a five-element pattern, the near relationship and node).
// Borrows the pattern.
struct GroupedPattern {
  std::span<const PatternElement> elements;
  std::string group_variable;
  bool group_first = true;  // the group node is element 0, else the last element
  const NodePattern* group = nullptr;
  const EdgePattern* edge = nullptr;
  const NodePattern* peer = nullptr;
  bool distinct_count = false;

  bool three_elements() const { return elements.size() == 3; }
  // The group node is the end the relationship points to: first with <-, last with ->.
  bool group_is_target() const;
};

// The RETURN of the clause: its items, their column names and which of them aggregate.
struct ReturnShape {
  std::span<const ast::ReturnItem> items;
  std::vector<std::string> columns;
  std::vector<bool> aggregate;
};

// The ORDER BY count LIMIT k the planner folded into the clause.
struct CountCut {
  bool descending = true;
  std::uint64_t k = 0;
};

// The counts of group nodes one after another, the pattern read once for all of them: the
// two-hop walk, else the one-hop count by the storage's relationship counts or by a walk that
// applies every test; a shape the one-hop count does not serve counts 0. Borrows the executor
// and the pattern.
class GroupNodeCounter {
 public:
  GroupNodeCounter(const CypherExecutor& executor, const GroupedPattern& pattern);
  // The count of `node` as group node, at most the largest int64.
  GroupOutcome count(std::uint32_t node) const;
  // Whether the counts are one-hop counts from the group node (not two hops, nor the 0 of a
  // shape the one-hop count does not serve).
  bool counts_one_hop() const { return one_hop_.has_value(); }

 private:
  const CypherExecutor& executor_;
  const GroupedPattern& pattern_;
  std::optional<OneHopCount> one_hop_;       // none: two hops, or a shape that counts 0
  std::optional<StorageCounts> by_storage_;  // set when the storage's counts answer
};

// The nodes the engine matches for one node pattern (its labels and property tests applied),
// in engine order, one per match that binds `variable`.
NodesOutcome engine_candidates(const CypherExecutor& executor, const NodePattern& node, const std::string& variable);

// The node each match binds to `variable`, in match order; with `first_only`, each node once,
// where it first appears.
std::vector<std::uint32_t> matched_nodes(const core::pattern_matching::MatchList& matches, const std::string& variable,
                                         bool first_only);

// The candidates of a group node pattern: a plain labelled node's list from the type index,
// ascending; otherwise the engine's.
NodesOutcome group_candidates(const CypherExecutor& executor, const NodePattern& group, const std::string& variable);

// Whether the relationship is one the per-type peer-count tables count exactly: one
// connection type, no list, hop range, property map or filter.
bool peer_table_relationship(const EdgePattern& edge);

// The k largest pairs, largest first (pairs compare by rank, then node), kept in a heap of at
// most k + 1 entries.
class LargestK {
 public:
  explicit LargestK(std::uint64_t k) : k_(k) {}
  void offer(RankedNode pair);
  std::vector<RankedNode> take() &&;

 private:
  std::uint64_t k_;
  std::vector<RankedNode> heap_;  // a min-heap under std::greater
};

// The count a group needs to stay among the first k under `cut`'s order: the k-th best of
// `counts`; none when fewer than k counts (or k = 0) leave nothing to cut.
std::optional<std::int64_t> emit_threshold(std::vector<std::int64_t> counts, const CountCut& cut);
// Whether `count` is not worse than `threshold` under `cut`'s order (ties reach it).
inline bool reaches(std::int64_t count, std::optional<std::int64_t> threshold, const CountCut& cut) {
  return !threshold || (cut.descending ? count >= *threshold : count <= *threshold);
}

// How the groups of a fused grouping are cut before their rows are built; each may be absent.
struct GroupCuts {
  std::optional<CountCut> top_k;                   // ORDER BY count LIMIT k, folded in
  std::optional<CountCut> emit;                    // the groups that may reach the first k by count
  const ast::OrderedGroupCut* ordered = nullptr;   // may be null: ORDER BY count and keys LIMIT k
};

// The rows of RETURN g.p..., count(*): one per distinct property key, bound to the key's first
// group node, ordered and cut by `cuts.top_k`, else cut to the first k under `cuts.ordered`
// (in that order), else trimmed by `cuts.emit`.
std::expected<std::vector<ResultRow>, std::string> property_group_rows(const CypherExecutor& executor,
                                                                       const GroupedPattern& pattern,
                                                                       const ReturnShape& shape, const GroupCuts& cuts);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
