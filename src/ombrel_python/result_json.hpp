#pragma once
// The one text form in which a query's rows leave the engine for Python.
#include <expected>
#include <string>

namespace ombrel::graph::languages::cypher {
struct CypherResult;  // read only
}  // namespace ombrel::graph::languages::cypher
namespace ombrel::graph::core::budget {
class MemoryBudget;  // counts the text; shared with the query that made the rows
}  // namespace ombrel::graph::core::budget

namespace ombrel_python {

// The compact JSON text {"columns": [...], "rows": [[...], ...]} of `result`, each cell in the
// engine's JSON value form (NaN and the infinities as null); text that is not valid UTF-8 is
// replaced by U+FFFD. The text is counted against `budget` (may be null: not counted) as it
// grows (append_within): fails with the budget's refusal when it would outgrow it, and with its
// allocation failure when the process runs out of memory first.
[[nodiscard]] std::expected<std::string, std::string> result_json_text(
    const ombrel::graph::languages::cypher::CypherResult& result, const ombrel::graph::core::budget::MemoryBudget* budget);

}  // namespace ombrel_python
