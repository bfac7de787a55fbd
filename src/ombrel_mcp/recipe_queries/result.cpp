/*
 * Runs one stored recipe query and returns either its rows or a structured error. The request is
 * decoded, its recipe and query are looked up, and its variables are checked and converted before
 * the graph is touched. The graph is then refreshed, a failed rebuild is reported instead of old
 * data, and the query runs under the read lock. Each step depends on the one before and returns at
 * its first failure, so a single envelope describes the outcome. The catalog is only read; the
 * graph state is shared, and results are copied out as JSON values after the lock is released.
 */
#include "ombrel_mcp/recipe_queries/result.hpp"

#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel_mcp/recipe_queries/errors.hpp"
#include "ombrel_mcp/recipe_queries/validation.hpp"
#include "ombrel_mcp/recipe_queries/wire.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/runners.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;
using ombrel::graph::session::ExecuteOutcome;
using ombrel::param::QueryValueMap;
using vireo::server::server::CallToolResult;
using RunOutcome = std::expected<ExecuteOutcome, tools::CypherRunError>;

// The cause given when a stored query turns out to write.
QueryFailureCause not_read_only_cause() {
  // Uses the same category and code texts as an engine InvalidArgument error, so clients see one
  // vocabulary whether the engine or this layer refused the query.
  return QueryFailureCause{"invalid_argument", "InvalidArgument", "stored recipe query is not read-only", std::nullopt};
}

// The one issue of a variable the engine cannot hold.
VariableIssue conversion_issue(const ombrel::param::QueryParameterError& error) {
  // Only an integer out of range keeps its own kind; any other conversion error is reported as a
  // wrong type.
  const VariableIssueKind kind = error.kind == ombrel::param::NumberRangeKind::kIntegerOutOfRange
                                     ? VariableIssueKind::kIntegerRange
                                     : VariableIssueKind::kWrongType;
  return VariableIssue{error.path, error.message(), kind};
}

// The engine parameters of the request's variables, after both validation passes.
std::expected<QueryValueMap, RecipeErrorEnvelope> checked_parameters(const RunRecipeQueryArgs& args,
                                                                     const RecipeQueryDefinition& query) {
  std::vector<VariableIssue> issues;
  // Both passes write to one list before it is tested, so the caller learns of range and schema
  // problems in a single answer instead of one per attempt.
  validate_exact_i64_recursive(args.variables, "$", issues);
  query.schema.validate(args.variables, "$", true, issues);
  if (!issues.empty()) return std::unexpected(RecipeErrorEnvelope::invalid_variables(args, query.cypher, std::move(issues)));
  // Conversion runs only on variables that passed both checks, with the schema deciding which
  // numbers count as declared integers. It can still fail, and then reports exactly one issue.
  auto converted =
      ombrel::param::json_object_to_query_value_map(tools::to_engine_json(with_declared_integers(query.schema, args.variables)));
  if (!converted) {
    return std::unexpected(
        RecipeErrorEnvelope::invalid_variables(args, query.cypher, {conversion_issue(converted.error())}));
  }
  return std::move(*converted);
}

// The stored query run on the active graph under the slot's read lock, released on return.
RunOutcome execute_locked(const tools::GraphState& state, std::string_view cypher, const QueryValueMap& params) {
  const tools::CypherRunOptions options = tools::run_options(state, std::nullopt);
  // The graph is used only inside this callback, while the lock is held; the outcome leaves by
  // value. An empty slot becomes NoActiveGraph, and the spelled-out return type lets both returns
  // convert to RunOutcome.
  return state.active().read([&](const std::optional<tools::ActiveGraph>& active) -> RunOutcome {
    if (!active) return std::unexpected(tools::NoActiveGraph{});
    return tools::execute_cypher_inner(active->graph, cypher, params, options);
  });
}

// Takes the error by value and visits it as an lvalue, so the engine's error can be moved into the
// envelope. A refused write becomes query_failed, not a code of its own.
RecipeErrorEnvelope run_failure(const RunRecipeQueryArgs& args, std::string_view cypher,
                                tools::CypherRunError error) {
  return std::visit(common::Overloaded{
                        [&](tools::NoActiveGraph&) { return RecipeErrorEnvelope::no_active_graph(args, cypher); },
                        [&](tools::MutationRefused&) {
                          return RecipeErrorEnvelope::query_failure_cause(args, cypher, not_read_only_cause());
                        },
                        [&](tools::EngineError& engine) {
                          return RecipeErrorEnvelope::query_failed(args, cypher, std::move(engine.error));
                        },
                    },
                    error);
}

// The MCP-side value of a converted cell: what tools::from_engine_json gives, built by walking the
// engine's value instead of writing and re-reading its text, which would cost more than the query.
// A float keeps the engine's text of it; objects come sorted, as the engine keeps them.
Value cell_json(const nlohmann::json& json) {
  using Type = nlohmann::json::value_t;
  switch (json.type()) {
    case Type::null:
      return Value();
    case Type::boolean:
      return Value::boolean(json.get<bool>());
    case Type::number_integer:
      return Value::from_i64(json.get<std::int64_t>());
    // Kept apart from the signed case because an unsigned value may exceed the signed range:
    // 18446744073709551615 read as int64 would turn into -1.
    case Type::number_unsigned:
      return Value::from_u64(json.get<std::uint64_t>());
    // Going through text keeps 1.0 as "1.0", so a whole float does not turn into an integer.
    case Type::number_float:
      return Value::number_text(json.dump());
    case Type::string:
      return Value::string(json.get_ref<const std::string&>());
    case Type::array: {
      Value::Array elements;
      elements.reserve(json.size());
      for (const auto& element : json) elements.push_back(cell_json(element));
      return Value::array(std::move(elements));
    }
    case Type::object: {
      Value::Object members;
      members.reserve(json.size());
      for (const auto& [key, member] : json.items()) members.emplace_back(key, cell_json(member));
      return Value::object(std::move(members));
    }
    // Takes the remaining library types, binary and discarded.
    default:
      return tools::from_engine_json(json);
  }
}

// An absent count becomes null, so its key stays in the diagnostics.
Value optional_count(const std::optional<std::uint64_t>& count) {
  return count ? Value::from_u64(*count) : Value();
}

// The six diagnostics keys, in byte order.
Value diagnostics_value(const ombrel::graph::languages::cypher::QueryDiagnostics& diagnostics) {
  Value::Array warnings;
  warnings.reserve(diagnostics.warnings.size());
  for (const auto& warning : diagnostics.warnings) warnings.push_back(Value::string(warning));
  return Value::object(
      {{"elapsed_ms", Value::from_u64(diagnostics.elapsed_ms)},
       {"retrieval",
        tools::from_engine_json(ombrel::graph::languages::cypher::retrieval_diagnostics_json(diagnostics.retrieval))},
       {"row_limit", optional_count(diagnostics.row_limit)},
       {"timeout_ms", optional_count(diagnostics.timeout_ms)},
       {"total_rows", optional_count(diagnostics.truncated_from)},
       {"warnings", Value::array(std::move(warnings))}});
}

// Every cell as JSON, in column order.
std::vector<std::vector<Value>> rows_value(const ombrel::graph::languages::cypher::CypherResult& result) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(result.rows.size());
  for (const auto& row : result.rows) {
    // The reference stays valid because no row is added until this one is filled.
    std::vector<Value>& cells = rows.emplace_back();
    cells.reserve(row.size());
    for (const auto& cell : row) cells.push_back(cell_json(ombrel::param::ombrel_value_to_json(cell)));
  }
  return rows;
}

// Consumes `args`: the names are moved out, and the variables too when the audit copies were asked
// for, so this must be the last use of the request. The Cypher is copied, since the catalog keeps
// its own.
RunRecipeQuerySuccess success_of(RunRecipeQueryArgs& args, const RecipeQueryDefinition& query,
                                 const ExecuteOutcome& outcome) {
  const auto& result = outcome.result;
  RunRecipeQuerySuccess success{std::move(args.recipe), std::move(args.query), {}, std::nullopt, std::nullopt};
  success.result.columns = result.columns;
  success.result.rows = rows_value(result);
  success.result.row_count = result.rows.size();
  if (result.diagnostics) success.result.diagnostics = diagnostics_value(*result.diagnostics);
  if (args.include_cypher) {
    success.cypher = query.cypher;
    success.parameters = std::move(args.variables);
  }
  return success;
}

}  // namespace

CallToolResult run_recipe_query(const RecipeCatalog& catalog, const tools::GraphState& state,
                                const std::optional<Value>& arguments) {
  auto args = decode_run_args(arguments);
  if (!args) return structured_error(RecipeErrorEnvelope::invalid_request(std::move(args.error())));
  const auto recipe = catalog.recipes.find(args->recipe);
  if (recipe == catalog.recipes.end()) return structured_error(RecipeErrorEnvelope::unknown_recipe(args->recipe));
  // Names are compared byte for byte, so a difference in letter case is an unknown query.
  const auto found = recipe->second.queries.find(args->query);
  if (found == recipe->second.queries.end()) {
    return structured_error(RecipeErrorEnvelope::unknown_query(args->recipe, args->query));
  }
  const RecipeQueryDefinition& query = found->second;
  // Checked before the refresh, so a request with bad variables does not cause any graph work.
  const auto params = checked_parameters(*args, query);
  if (!params) return structured_error(params.error());
  tools::ensure_graph_fresh(state);
  // Read after the refresh, so that a failure recorded during it is seen before the query runs.
  if (const auto failure = tools::workspace_rebuild_failure(state)) {
    return structured_error(RecipeErrorEnvelope::stale_graph(*args, query.cypher, *failure));
  }
  RunOutcome outcome = execute_locked(state, query.cypher, *params);
  if (!outcome) return structured_error(run_failure(*args, query.cypher, std::move(outcome.error())));
  // Exactly 200 rows pass; 201 reject the whole result, and no partial rows are sent.
  if (outcome->result.rows.size() > kRecipeRowLimit) {
    return structured_error(RecipeErrorEnvelope::result_limit_exceeded(*args, query.cypher, outcome->result.rows.size()));
  }
  return structured_success(success_of(*args, query, *outcome));
}

}  // namespace ombrel_mcp::recipe_queries
