// The uncorrelated CALL { }: the body runs once, like a query of its own, and its rows are
// joined to every outer row. The whole product is checked against the budget and reserved
// before the first row is built.
#include <fmt/format.h>
#include <limits>
#include <utility>

#include "ombrel/graph/languages/cypher/executor/call_subquery/subquery_join.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

namespace ombrel::graph::languages::cypher::executor::call_subquery {
namespace {

using datatypes::Value;
using InnerRows = std::vector<std::vector<Value>>;

constexpr std::string_view kUncorrelatedJoinLabel = "uncorrelated CALL subquery join";

constexpr std::string_view kUncorrelatedCollision = "Neo4j errors on shadowing an outer variable";

// The inner rows as the query's first rows: nothing bound but their columns.
Outcome<ResultSet> inner_rows_alone(const CypherExecutor& executor, CypherResult inner, ResultSet input) {
  if (auto fits = executor.budget->check_rows(inner.rows.size(), kUncorrelatedJoinLabel); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  std::vector<ResultRow> out;
  out.reserve(inner.rows.size());
  for (std::size_t i = 0; i < inner.rows.size(); ++i) {
    if (auto stop = executor.check_interrupt_periodic(i); !stop) return std::unexpected(stop.error());
    ResultRow row;
    splice_subquery_columns(row, inner.rows[i], inner.columns);
    out.push_back(std::move(row));
  }
  std::vector<std::string> columns = joined_columns(std::move(input.columns), inner.columns);
  return ResultSet{.rows = std::move(out), .columns = std::move(columns), .lazy_return = std::nullopt};
}

// Every outer row once per inner row, the last copy being the outer row itself.
Outcome<std::vector<ResultRow>> cartesian_rows(const CypherExecutor& executor, std::vector<ResultRow> outer,
                                               const CypherResult& inner, std::uint64_t product) {
  std::vector<ResultRow> out;
  out.reserve(product);
  if (inner.rows.empty()) return out;
  std::uint64_t produced = 0;
  const auto next_row = [&]() -> Outcome<void> {
    auto stop = executor.check_interrupt_periodic(produced);
    if (produced != std::numeric_limits<std::uint64_t>::max()) ++produced;
    return stop;
  };
  for (ResultRow& row : outer) {
    for (std::size_t i = 0; i + 1 < inner.rows.size(); ++i) {
      if (auto stop = next_row(); !stop) return std::unexpected(stop.error());
      ResultRow copy = row;
      splice_subquery_columns(copy, inner.rows[i], inner.columns);
      out.push_back(std::move(copy));
    }
    if (auto stop = next_row(); !stop) return std::unexpected(stop.error());
    splice_subquery_columns(row, inner.rows.back(), inner.columns);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

Outcome<ResultSet> execute_uncorrelated_call_subquery(const CypherExecutor& outer, const ast::CypherQuery& body,
                                                      ResultSet input, bool starts_query) {
  // Over no rows left by earlier clauses there is nothing to join: the body need not run.
  if (input.rows.empty() && !starts_query) {
    return ResultSet{.rows = {}, .columns = std::move(input.columns), .lazy_return = std::nullopt};
  }
  CypherExecutor nested = CypherExecutor::with_params(outer.graph, outer.params, outer.deadline, outer.budget);
  inherit_run_state(nested, outer);
  auto inner = nested.execute_with_cap(body, std::nullopt);
  if (!inner) return std::unexpected(std::move(inner.error()));
  outer.absorb_diagnostics(*inner);
  if (input.rows.empty()) return inner_rows_alone(outer, std::move(*inner), std::move(input));
  for (const std::string& column : inner->columns) {
    if (binds_name(input.rows.front(), column)) {
      return std::unexpected(collision_message(column, kUncorrelatedCollision));
    }
  }
  const std::uint64_t n = input.rows.size();
  const std::uint64_t k = inner->rows.size();
  if (k != 0 && n > std::numeric_limits<std::uint64_t>::max() / k) {
    return std::unexpected(fmt::format(fmt::runtime(budget::kRowOverflowTemplate), kUncorrelatedJoinLabel));
  }
  if (auto fits = outer.budget->check_rows(n * k, kUncorrelatedJoinLabel); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  auto rows = cartesian_rows(outer, std::move(input.rows), *inner, n * k);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> columns = joined_columns(std::move(input.columns), inner->columns);
  return ResultSet{.rows = std::move(*rows), .columns = std::move(columns), .lazy_return = std::nullopt};
}

}  // namespace ombrel::graph::languages::cypher::executor::call_subquery
