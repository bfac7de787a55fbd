#pragma once
#include <string>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/session/execute_options.hpp"
#include "ombrel/graph/session/run_support.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // its pending violation is taken
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::session {

// The error a caller sees for the failure `message` of a writing statement that started at
// `start`, taking the graph's pending constraint violation out (the slot is left empty):
// Cancelled when the cancel flag is set; else, when the violation's message is `message` byte
// for byte, ConstraintCreationFailed for a declaration that existing data breaks or
// ConstraintViolation for a write that breaks a constraint, each with the violation's type,
// properties, descriptor and kind text; else exec_err's CypherTimeout past the deadline or
// CypherExecution without position. Runs before the statement's rollback, which would replace
// the pending violation.
datatypes::OmError mutation_err(dir_graph::DirGraph& graph, const ExecuteOptions& options, Instant start,
                                std::string message);

}  // namespace ombrel::graph::session
