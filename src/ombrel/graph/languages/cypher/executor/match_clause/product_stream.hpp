#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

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

// The place in the clause of the first pattern that binds `name`; nothing when none does.
std::optional<std::size_t> binding_pattern(const ast::MatchClause& clause, const std::string& name);

// The rows of each pattern of a MATCH over no input, in clause order: the product of the
// patterns' rows is the clause's rows.
using ProductSides = std::vector<std::vector<ResultRow>>;

// The rows of each pattern of a MATCH over no input whose patterns share no variable. Nothing
// when the clause has fewer than two patterns, names a path, carries a hint or keeps
// relationships unique across its patterns; fails with a pattern's failure.
[[nodiscard]] std::expected<std::optional<ProductSides>, std::string> product_sides(const CypherExecutor& executor,
                                                                                  const ast::MatchClause& match);

// The product of `sides` as a stream: their combinations are made one at a time as they are
// pulled, in the order the clause would give them (the last side fastest). The stream borrows
// `executor`, which it asks for interrupts.
[[nodiscard]] stream::RowStream product_stream(const CypherExecutor& executor, ProductSides sides);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
