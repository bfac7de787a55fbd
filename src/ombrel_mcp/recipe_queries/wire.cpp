/*
 * Turns a call's optional arguments into the argument records, and success or error records into
 * tool results. Decoding runs through decode_args, with the read_value overloads setting what each
 * record accepts. On the way out, to_json builds the whole value and json_tool_result wraps it.
 * The helpers add object members by hand in byte order of their keys, so a new member has to go in
 * at its sorted place.
 */
#include "ombrel_mcp/recipe_queries/wire.hpp"

#include <utility>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/tools/args.hpp"

namespace ombrel_mcp::recipe_queries {

using common::json::Fields;
using common::json::Unknown;
using common::json::Value;
using vireo::server::server::CallToolResult;

namespace {

// The tool result holding `json` twice: as compact text and as structured content.
CallToolResult json_tool_result(Value json, bool is_error) {
  // The text has to be rendered before the next line moves `json` away; swapped, the text would
  // come from a moved-from value.
  CallToolResult result = CallToolResult::text(json.to_text(common::json::Layout::kCompact), is_error);
  result.structured_content = std::move(json);
  return result;
}

// The decoded record of `arguments`, absent ones read as {}.
template <class Args>
std::expected<Args, std::string> decode_args(const std::optional<Value>& arguments) {
  // Reading absent arguments as {} lets the reader decide: the list call then gets no recipe name,
  // while the run call fails on its missing required fields.
  auto decoded = common::json::decode_value_as_written<Args>(arguments ? *arguments : Value::object());
  if (!decoded) return std::unexpected(decoded.error().description());
  return std::move(*decoded);
}

// The stored schema may have its keys in another order, so it is sorted here to keep the output
// sorted at every level.
Value query_summary_value(const RecipeQuerySummary& query) {
  return Value::object({{"description", Value::string(query.description)},
                        {"name", Value::string(query.name)},
                        {"parameters", query.parameters.sorted()}});
}

Value recipe_summary_value(const RecipeSummary& recipe) {
  Value::Object members{{"description", Value::string(recipe.description)},
                        {"name", Value::string(recipe.name)}};
  // This goes before `query_count` because "queries" sorts first: the two keys part at "i" against
  // "y". A recipe without loaded queries still reports its count.
  if (recipe.queries) {
    Value::Array queries;
    queries.reserve(recipe.queries->size());
    for (const auto& query : *recipe.queries) queries.push_back(query_summary_value(query));
    members.emplace_back("queries", Value::array(std::move(queries)));
  }
  members.emplace_back("query_count", Value::from_u64(recipe.query_count));
  return Value::object(std::move(members));
}

// Takes the result by value so that column names, cells and diagnostics can be moved out.
// `row_count` is written as the record gives it, not counted from `rows`, and precedes "rows"
// because "_" sorts before "s".
Value query_result_value(RecipeQueryResult result) {
  Value::Array columns;
  columns.reserve(result.columns.size());
  for (auto& column : result.columns) columns.push_back(Value::string(std::move(column)));
  Value::Array rows;
  rows.reserve(result.rows.size());
  for (auto& row : result.rows) rows.push_back(Value::array(std::move(row)));
  Value::Object members{{"columns", Value::array(std::move(columns))}};
  if (result.diagnostics) members.emplace_back("diagnostics", std::move(*result.diagnostics));
  members.emplace_back("row_count", Value::from_u64(result.row_count));
  members.emplace_back("rows", Value::array(std::move(rows)));
  return Value::object(std::move(members));
}

}  // namespace

common::json::Status read_value(common::json::Reader& in, ListRecipeQueriesArgs& out) {
  return Fields("ListRecipeQueriesArgs", Unknown::kRefuse).object_only().optional("recipe", out.recipe).read(in);
}

common::json::Status read_value(common::json::Reader& in, RunRecipeQueryArgs& out) {
  // Variables are read into a separate argument object and handed over only once the whole record
  // has been read; on a failure `out.variables` keeps what it held.
  tools::JsonObjectArg variables;
  auto read = Fields("RunRecipeQueryArgs", Unknown::kRefuse)
                  .object_only()
                  .required("recipe", out.recipe)
                  .required("query", out.query)
                  .required("variables", variables)
                  .defaulted("include_cypher", out.include_cypher)
                  .read(in);
  if (read) out.variables = std::move(variables.object);
  return read;
}

std::expected<ListRecipeQueriesArgs, std::string> decode_list_args(const std::optional<Value>& arguments) {
  return decode_args<ListRecipeQueriesArgs>(arguments);
}

std::expected<RunRecipeQueryArgs, std::string> decode_run_args(const std::optional<Value>& arguments) {
  return decode_args<RunRecipeQueryArgs>(arguments);
}

// With no recipes the answer is {"recipes": []}, still a success with its one member present.
Value to_json(const ListRecipeQueriesSuccess& success) {
  Value::Array recipes;
  recipes.reserve(success.recipes.size());
  for (const auto& recipe : success.recipes) recipes.push_back(recipe_summary_value(recipe));
  return Value::object({{"recipes", Value::array(std::move(recipes))}});
}

// Members are added in byte order; the cells and diagnostics come sorted from their converters,
// so only the caller's variables need sorting.
Value to_json(RunRecipeQuerySuccess success) {
  Value::Object members;
  if (success.cypher) members.emplace_back("cypher", Value::string(std::move(*success.cypher)));
  if (success.parameters) members.emplace_back("parameters", success.parameters->sorted());
  members.emplace_back("query", Value::string(std::move(success.query)));
  members.emplace_back("recipe", Value::string(std::move(success.recipe)));
  members.emplace_back("result", query_result_value(std::move(success.result)));
  return Value::object(std::move(members));
}

CallToolResult structured_success(const ListRecipeQueriesSuccess& success) {
  return json_tool_result(to_json(success), false);
}

// Pass an rvalue to have the rows moved all the way into the JSON; an lvalue argument is copied
// first.
CallToolResult structured_success(RunRecipeQuerySuccess success) {
  return json_tool_result(to_json(std::move(success)), false);
}

CallToolResult structured_error(const RecipeErrorEnvelope& envelope) { return json_tool_result(to_json(envelope), true); }

std::expected<CallToolResult, vireo::protocol::ErrorObject> structured_error_result(RecipeErrorEnvelope envelope) {
  return structured_error(envelope);
}

}  // namespace ombrel_mcp::recipe_queries
