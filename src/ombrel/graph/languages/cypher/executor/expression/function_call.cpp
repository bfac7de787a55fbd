#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Family = FamilyOutcome (CypherExecutor::*)(std::string_view, std::span<const ast::Expression>,
                                                 const ResultRow&) const;

constexpr std::array<Family, 9> kFamilies = {
    &CypherExecutor::eval_string_fn,     &CypherExecutor::eval_numeric_fn, &CypherExecutor::eval_temporal_fn,
    &CypherExecutor::eval_graph_fn,      &CypherExecutor::eval_collection_fn, &CypherExecutor::eval_spatial_fn,
    &CypherExecutor::eval_timeseries_fn, &CypherExecutor::eval_vector_fn,  &CypherExecutor::eval_utility_fn,
};

}  // namespace

Outcome<datatypes::Value> CypherExecutor::evaluate_scalar_function(std::string_view name,
                                                                   std::span<const ast::Expression> args,
                                                                   const ResultRow& row) const {
  for (const Family family : kFamilies) {
    if (auto answer = (this->*family)(name, args, row)) return std::move(*answer);
  }
  return std::unexpected(fmt::format("Unknown function: {}", name));
}

namespace expression {

// A call over an aggregate is, past the grouping, a column of the row named by its text.
[[gnu::noinline]] ValueOutcome evaluate_function_call(const CypherExecutor& executor,
                                                      const ast::Expression::FunctionCall& call,
                                                      const ResultRow& row) {
  if (ast::is_aggregate_function_name(call.name) ||
      std::any_of(call.args.begin(), call.args.end(),
                  [](const ast::Expression& arg) { return ast::is_aggregate_expression(arg); })) {
    const std::string column = expression_to_string(ast::Expression{call});
    if (const Value* grouped = row.projected.get(column)) return *grouped;
  }
  return executor.evaluate_scalar_function(call.name, call.args, row);
}

}  // namespace expression
}  // namespace ombrel::graph::languages::cypher::executor
