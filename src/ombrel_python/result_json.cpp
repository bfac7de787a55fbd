/*
 * Writes a query result as one JSON object into a single growing string, the columns first and
 * then the rows. A row is built in a scratch string and joined to the output through the budget,
 * so a refusal ends the work between two rows.
 */
#include "ombrel_python/result_json.hpp"

#include <new>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ombrel/graph/core/budget/counted_text.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel_python {
namespace {

using ombrel::graph::core::budget::append_within;
using ombrel::graph::core::budget::MemoryBudget;
using ombrel::graph::languages::cypher::CypherResult;

constexpr std::string_view kTextLabel = "the result's JSON text";

void append_json(std::string& out, const nlohmann::json& value) {
  // Indent -1 keeps everything on one line, and non-ASCII text stays as UTF-8. The default error
  // handler would throw on ill-formed text.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> counted_json_text(const CypherResult& result, const MemoryBudget* budget) {
  // Written a row at a time, as the whole object would dump: the text never waits on a tree of
  // every row beside it.
  std::string out = R"({"columns":)";
  append_json(out, nlohmann::json(result.columns));
  out += R"(,"rows":[)";
  std::string row_text;
  for (const auto& row : result.rows) {
    // The comma travels with the row it precedes: two rows add [1] and then ,[2], which gives
    // [[1],[2]] once closed.
    row_text.assign(&row == result.rows.data() ? "[" : ",[");
    for (const auto& value : row) {
      if (&value != row.data()) row_text += ',';
      append_json(row_text, ombrel::param::ombrel_value_to_json(value));
    }
    row_text += ']';
    if (auto added = append_within(out, row_text, budget, kTextLabel); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  out += "]}";
  return out;
}

}  // namespace

std::expected<std::string, std::string> result_json_text(const CypherResult& result, const MemoryBudget* budget) {
  try {
    return counted_json_text(result, budget);
  } catch (const std::bad_alloc&) {
    // With no budget there is nothing to word the refusal, so the exception goes on to the caller.
    if (budget == nullptr) throw;
    return std::unexpected(budget->allocation_failed(kTextLabel));
  }
}

}  // namespace ombrel_python
