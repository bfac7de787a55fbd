#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_aggregate.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct Clause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_clause {

// The rows of the grouping at `clauses[projection]` and where it stands.
struct PassedFarGroup {
  ResultSet rows;
  std::size_t projection = 0;
};

// The clauses between a leading MATCH of one hop and the grouping after them that
// ordered_far_group_aggregate takes, as one pass over the matches' node pairs, and the
// grouping's position among the clauses.
struct FarGroupPasses {
  PairPass between;
  std::size_t projection = 0;
};

// Those of `clauses` (borrowed by the pass, with `executor`); nothing when the clauses are not
// of that shape or none stands between the MATCH and the grouping.
std::optional<FarGroupPasses> far_group_passes(const CypherExecutor& executor, std::span<const ast::Clause> clauses);

// A leading MATCH of one hop (a)-[r]-(b) whose rows only pass, before a RETURN or WITH that
// far_group_aggregate takes, through clauses that keep and order them: WHERE over a and b,
// a WITH passing a and b on as they are (its WHERE over them too) and ORDER BY over them with
// no aggregate, SKIP or LIMIT. The rows that grouping gives over the rows of those clauses
// (a WITH's projection, before its scope and WHERE apply), in the same order with the same
// values: the matches are kept as node pairs, filtered by each WHERE as it judges a row and
// sorted stably by each ORDER BY's keys under its order (rows/ordering), a key `n.p` of a
// node read from its column. Nothing when the clauses are not of that shape or none stands
// between the MATCH and the grouping; fails as those clauses fail.
[[nodiscard]] std::expected<std::optional<PassedFarGroup>, std::string> ordered_far_group_aggregate(
    const CypherExecutor& executor, std::span<const ast::Clause> clauses);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
