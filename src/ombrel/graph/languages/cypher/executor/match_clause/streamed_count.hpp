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

// A leading MATCH and the RETURN after it that only counts its matches (count(*), or count of
// a variable every match binds), over no input: the one row of counts, the matches counted as
// the engine makes them and never held as rows. Nothing when the clauses are not of that
// shape; fails with the engine's failure or the interrupt.
[[nodiscard]] std::expected<std::optional<ResultSet>, std::string> streamed_match_count(
    const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& ret);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
