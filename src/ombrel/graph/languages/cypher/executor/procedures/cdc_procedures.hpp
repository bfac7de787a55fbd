#pragma once
// The bodies of the db.cdc.* procedures: the change-capture switch (enable, disable) and the
// read procedures (status, current, earliest, query). Each takes the evaluated parameter map
// and gives its rows with every column the procedure yields; the CALL dispatch keeps the
// columns its YIELD names. Refusals that the procedures word themselves come back as Cypher
// execution errors holding their text; the storage and capacity refusals of enable are
// invalid-argument errors.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace ombrel::graph::languages::cypher::executor {

using datatypes::OmError;
using datatypes::PropMap;
using datatypes::Value;

// Refuses the first key of `params` outside `accepted`, naming the procedure.
[[nodiscard]] std::expected<void, std::string> reject_unknown_keys(std::string_view procedure, const PropMap& params,
                                                                   std::initializer_list<std::string_view> accepted);

// db.cdc.enable or db.cdc.disable (the lower-cased name); the single output row.
[[nodiscard]] std::expected<ProcedureRow, OmError> execute_mutating_procedure(dir_graph::DirGraph& graph,
                                                                            std::string_view name,
                                                                            const PropMap& params);

// A read-only db.cdc.* procedure (the lower-cased name); its rows.
[[nodiscard]] std::expected<std::vector<ProcedureRow>, OmError> execute_cdc_procedure(const dir_graph::DirGraph& graph,
                                                                                    std::string_view name,
                                                                                    const PropMap& params);

}  // namespace ombrel::graph::languages::cypher::executor
