#pragma once
#include <expected>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/graph/session/execute_options.hpp"
#include "ombrel/graph/session/run_support.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::session {

struct PreparedQuery;

// Runs the prepared writing statement (not an EXPLAIN) on `graph` all or nothing, and gives
// the caller's outcome of its committed result (finish_outcome, node references resolved):
// the rows of its RETURN (cut to the options' row limit) or none, its mutation counters, its
// profile under PROFILE and the diagnostics its clauses collected. A pending index rebuild runs first; the
// statement's names are checked against the interner before anything changes (the collision
// fails it); then the checkpoint opens, a disk graph is made writable (FileIo when it cannot
// be, rolled back), the options' write scope, git_sha and modified_by are installed for the
// statement and the pipeline runs, once or per LOAD CSV batch. The settings are restored
// whatever happened. A failure, a failed allocation anywhere after the opening included, is
// classified by mutation_err, then the checkpoint rolls the graph back; success commits it, raises the graph's generation by one and spills columns
// past the memory limit. `start` is when the call began; `budget` is the statement's.
[[nodiscard]] std::expected<ExecuteOutcome, datatypes::OmError> execute_writing(
    dir_graph::DirGraph& graph, const PreparedQuery& prepared, const ExecuteOptions& options, Instant start,
    const StatementBudget& budget);

}  // namespace ombrel::graph::session
