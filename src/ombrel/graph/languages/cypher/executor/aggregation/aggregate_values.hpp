#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {

// The aggregate `call` (count, sum, avg, min, max, collect, stDev, percentileDisc and the
// others evaluate_aggregate_with_rows knows) over one group whose first argument took
// `values`, row after row: the answer evaluate_aggregate_with_rows gives over rows on which
// that argument reads those values, its budget charges and failures included. A second
// argument (a percentile's p) is evaluated on no row, so it must read none.
[[nodiscard]] Outcome<datatypes::Value> aggregate_over_values(const CypherExecutor& executor,
                                                              const ast::Expression::FunctionCall& call,
                                                              std::span<const datatypes::Value> values);

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
