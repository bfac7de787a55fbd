#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/row_stream.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// ORDER BY followed by LIMIT k over a row stream, keeping only the best k rows on the way.
namespace ombrel::graph::languages::cypher::executor::stream::heap_top_k {

// The first `k` rows of `input` under `order_items` (ties in input order), with the input's
// columns. Every row is read even when k is 0. A sort key that fails to evaluate is Null; only
// an error of the input fails the call.
[[nodiscard]] std::expected<RowStream, std::string> apply(const CypherExecutor& executor, RowStream input,
                                                          std::span<const ast::OrderItem> order_items,
                                                          std::uint64_t k);

}  // namespace ombrel::graph::languages::cypher::executor::stream::heap_top_k
