#pragma once
#include <expected>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/executor/stream/row_stream.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_clause {

// Whether no variable is bound by two of the clause's patterns, so that their matches combine
// freely.
bool patterns_disjoint(const ast::MatchClause& clause);

// The rows of a MATCH over no input whose patterns share no variable, as a stream over the
// product of each pattern's rows: the rows of every pattern are held, their combinations are
// made one at a time as they are pulled, in the order the clause would give them. Nothing when
// the clause has fewer than two patterns, names a path, carries a hint or keeps relationships
// unique across its patterns; fails with a pattern's failure. The stream borrows `executor`.
[[nodiscard]] std::expected<std::optional<stream::RowStream>, std::string> product_stream(
    const CypherExecutor& executor, const ast::MatchClause& match);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
