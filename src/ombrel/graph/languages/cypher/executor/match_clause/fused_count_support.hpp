#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"

// The finishing steps of the fused count paths, which count matches without building rows.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// A node and the number of matches counted for it.
using NodeCount = std::pair<std::uint32_t, std::int64_t>;

// A copy of `expr` in which every call of "count" reachable through +, -, *, /, % and unary
// minus is an Int64 literal: `star_count` for count() and count(*), `argument_count` for a
// call with another argument. Calls under any other form stay as written.
ast::Expression substitute_count_with_value(const ast::Expression& expr, std::int64_t star_count,
                                            std::int64_t argument_count);

// Without a request, `counts` as given. With one: the positive counts, sorted by count
// (descending when asked) with equal counts in their given order, cut to the limit.
std::vector<NodeCount> trim_counts_to_top_k(std::vector<NodeCount> counts,
                                            const std::optional<ast::AggregateTopK>& top_k);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
