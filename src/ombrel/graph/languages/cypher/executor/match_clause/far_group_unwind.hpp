#pragma once
#include <expected>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_aggregate.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
struct ReturnClause;
struct UnwindClause;
struct WithClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_clause {

// A leading MATCH of one hop, the clauses `between` stands for (may be null: none); a WITH
// that groups the matches by one end g as far_group_lists takes, with no DISTINCT, WHERE or
// group limit, whose keys are g itself (unrenamed) or
// properties of g and whose one aggregate is collect(n.p) AS list; UNWIND list AS e; and
// `projection`, the grouping RETURN or WITH after it, which does not read list. The rows
// execute_unwound_aggregation gives for `projection` over the WITH's rows, in the same order
// with the same values, without making those rows or their lists: each group's collected
// values go to the UNWIND as they are, g as its node binding (its value is built only where
// `projection` reads it). Nothing when the clauses are not so; fails as they fail.
[[nodiscard]] std::expected<std::optional<ResultSet>, std::string> far_group_unwound_aggregation(
    const CypherExecutor& executor, const ast::MatchClause& match, const ast::WithClause& with,
    const ast::UnwindClause& unwind, const ast::ReturnClause& projection, const PairPass* between = nullptr);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
