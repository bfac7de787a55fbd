#pragma once
#include <expected>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
struct ReturnClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_clause {

// A leading MATCH of one hop, (a)-[r]-(b), and the aggregation of the RETURN or WITH after it
// (`projection`, without DISTINCT, HAVING or a group limit) whose keys are one end node g, as g
// or as properties of g, and whose aggregates are direct calls over the other end n alone:
// count(*), count(n), count(DISTINCT n), or any aggregate of a property of n (a percentile's p
// reading no row). The rows execute_return_with_aggregation gives over the MATCH's rows, in
// the same order with the same values: the matches come from the engine as it makes them,
// each kept as its two nodes, are grouped by g's index and then by the keys' values, and n's
// properties are read from n's column where the node table lists n's row (else from n's
// record). Nothing when the clauses are not of that shape; fails as those clauses fail.
[[nodiscard]] std::expected<std::optional<ResultSet>, std::string> far_group_aggregate(
    const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& projection);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
