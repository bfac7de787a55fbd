#pragma once
// The one text form in which a query's rows leave the engine for Python.
#include <string>

namespace ombrel::graph::languages::cypher {
struct CypherResult;  // read only
}  // namespace ombrel::graph::languages::cypher

namespace ombrel_python {

// The compact JSON text {"columns": [...], "rows": [[...], ...]} of `result`, each cell in the
// engine's JSON value form (NaN and the infinities as null); text that is not valid UTF-8 is
// replaced by U+FFFD. Never fails.
std::string result_json_text(const ombrel::graph::languages::cypher::CypherResult& result);

}  // namespace ombrel_python
