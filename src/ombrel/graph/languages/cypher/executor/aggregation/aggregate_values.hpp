#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <string>
#include <utility>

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

// The scalar `call`, whose arguments hold aggregates, over the values `argument(i)` computes
// for its arguments in order: the call sees only its computed arguments, bound in a row of
// their own, as it does over the rows. The first failing argument's error ends it.
template <class Argument>
Outcome<datatypes::Value> call_over_computed_arguments(const CypherExecutor& executor,
                                                       const ast::Expression::FunctionCall& call, Argument&& argument) {
  ResultRow bound;
  ast::Expression::FunctionCall replaced{call.name, {}, call.distinct};
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    auto value = argument(call.args[i]);
    if (!value) return value;
    std::string name = fmt::format("__agg_arg_{}", i);
    bound.projected.insert(name, std::move(*value));
    replaced.args.push_back(ast::Expression{ast::Expression::Variable{std::move(name)}});
  }
  return executor.evaluate_expression(ast::Expression{std::move(replaced)}, bound);
}

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
