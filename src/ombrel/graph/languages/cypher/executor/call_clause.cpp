// CALL of a procedure: it runs once, whatever the input, and its rows, under the names of the
// YIELD items, replace the input. The procedures reachable here are the read procedures of
// change capture.
#include "ombrel/graph/languages/cypher/executor/call_clause.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/utf8.hpp"
#include "ombrel/graph/languages/cypher/executor/cdc_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/procedure_registry.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

constexpr std::string_view kPrefix = "ombrel.";

// The YIELD items of the call: as written, each naming a column of `entry`; all of the
// entry's columns without YIELD.
Outcome<std::vector<ast::YieldItem>> resolved_yield_items(const ast::CallClause& call, const ProcedureEntry& entry) {
  if (call.yield_items.empty()) {
    std::vector<ast::YieldItem> all;
    for (const std::string_view column : entry.yield_columns) all.push_back({std::string(column), std::nullopt});
    return all;
  }
  for (const ast::YieldItem& item : call.yield_items) {
    if (std::ranges::find(entry.yield_columns, item.name) == entry.yield_columns.end()) {
      return std::unexpected(fmt::format("Procedure '{}' does not yield '{}'. Available: {}", call.procedure_name,
                                         item.name, fmt::join(entry.yield_columns, ", ")));
    }
  }
  return call.yield_items;
}

// The parameter map, each expression evaluated without bindings; a later equal key wins.
Outcome<PropMap> call_params(const CypherExecutor& executor, const ast::CallClause& call) {
  std::vector<datatypes::PropPair> pairs;
  pairs.reserve(call.parameters.size());
  for (const auto& [key, expression] : call.parameters) {
    auto value = executor.evaluate_expression(expression, ResultRow{});
    if (!value) return std::unexpected(std::move(value.error()));
    pairs.emplace_back(key, std::move(*value));
  }
  return PropMap::from_pairs(std::move(pairs));
}

// The text a procedure's refusal travels on as: its own words, which the session wraps once.
std::string refusal_text(const OmError& error) {
  if (const auto* execution = std::get_if<OmError::CypherExecution>(&error.kind()); execution && !execution->position) {
    return execution->message;
  }
  return error.message();
}

ResultRow yielded_row(const ProcedureRow& values, std::span<const ast::YieldItem> items) {
  ResultRow row;
  row.projected = Bindings<Value>::with_capacity(items.size());
  for (const ast::YieldItem& item : items) {
    const auto found = std::ranges::find(values, item.name, &std::pair<std::string, Value>::first);
    row.projected.insert(item.alias.value_or(item.name), found != values.end() ? found->second : Value());
  }
  return row;
}

}  // namespace

std::string normalized_procedure_name(std::string_view written) {
  std::string name = common::text::to_lower(written);
  if (name.starts_with(kPrefix)) name.erase(0, kPrefix.size());
  return name;
}

Outcome<ResultSet> CypherExecutor::execute_call(const ast::CallClause& call, ResultSet) const {
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
  const std::string name = normalized_procedure_name(call.procedure_name);
  const ProcedureEntry* entry = find_procedure(name);
  if (entry == nullptr) {
    std::vector<std::string_view> available;
    for (const ProcedureEntry& known : procedure_registry()) available.push_back(known.name);
    return std::unexpected(
        fmt::format("Unknown procedure '{}'. Available: {}", call.procedure_name, fmt::join(available, ", ")));
  }
  auto items = resolved_yield_items(call, *entry);
  if (!items) return std::unexpected(std::move(items.error()));
  auto params = call_params(*this, call);
  if (!params) return std::unexpected(std::move(params.error()));
  auto rows = execute_cdc_procedure(graph, name, *params);
  if (!rows) return std::unexpected(refusal_text(rows.error()));

  const std::string label = fmt::format("CALL {}", name);
  if (auto work = budget->check_work(rows->size(), label); !work) return std::unexpected(std::move(work.error()));
  if (auto fits = budget->check_rows(rows->size(), label); !fits) return std::unexpected(std::move(fits.error()));
  ResultSet result;
  for (const ast::YieldItem& item : *items) result.columns.push_back(item.alias.value_or(item.name));
  result.rows.reserve(rows->size());
  for (const ProcedureRow& values : *rows) result.rows.push_back(yielded_row(values, *items));
  return result;
}

}  // namespace ombrel::graph::languages::cypher::executor
