#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct CypherQuery;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;

// A query that opens with a MATCH of patterns sharing no variable, maybe a WHERE, then a RETURN
// or WITH the streaming aggregation serves: the product of the patterns' rows is folded into
// the groups one row at a time and never held, or, without a WHERE and when the aggregates
// allow (aggregation/folded_product.hpp), not walked at all. The clauses it ran are marked in
// `done`.
// Nothing when the query is not of that shape (or runs under PROFILE); fails with a pattern's,
// the filter's or the aggregation's failure.
[[nodiscard]] std::expected<std::optional<ResultSet>, std::string> aggregate_match_product(
    const CypherExecutor& executor, const ast::CypherQuery& query, std::vector<bool>& done);

}  // namespace ombrel::graph::languages::cypher::executor
