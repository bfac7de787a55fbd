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

// The collect() call that `slice` cuts at a fixed end, `collect(x)[a..b]` with Int64 literals
// 0 <= a, b (a may be left out); null for any other slice.
const ast::Expression::FunctionCall* collect_cut_at_fixed_end(const ast::Expression::ListSlice& slice);
// Such a slice (collect_cut_at_fixed_end is not null) over one group whose collected argument
// took `values`, row after row: the answer, charges and failures of the slice over rows on which
// that argument reads those values, keeping no more of them than the slice's end.
[[nodiscard]] Outcome<datatypes::Value> collected_slice_over_values(const CypherExecutor& executor,
                                                                    const ast::Expression::ListSlice& slice,
                                                                    std::span<const datatypes::Value> values);

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
