#pragma once
// table.upsert and table.delete: keyed edits of a node property that holds a list of maps (a
// small table of rows), read, changed and written back within the writing statement.
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {

// The String parameter under `key`. Fails with "CALL {}: missing parameter '{}'" or "CALL {}:
// '{}' must be a string, got {}" (the procedure, the key, the value's kind name).
[[nodiscard]] std::expected<std::string, std::string> require_str(const datatypes::PropMap& params,
                                                                  std::string_view key, std::string_view procedure);

// table.upsert or table.delete (the lower-cased name) on the node of `type` with `id`: the list
// under `property` with the row keyed by `key` replaced or appended (action, rows), or the rows
// whose key cell equals `value` removed (removed, rows), written back through the node property
// assignment of SET without counting or stamping. Refusals, in the order checked, are Cypher
// execution errors holding their text.
[[nodiscard]] std::expected<ProcedureRow, datatypes::OmError> execute_table_procedure(dir_graph::DirGraph& graph,
                                                                                     std::string_view name,
                                                                                     const datatypes::PropMap& params);

}  // namespace ombrel::graph::languages::cypher::executor
