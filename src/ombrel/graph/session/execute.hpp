#pragma once
#include <expected>
#include <string_view>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/session/execute_options.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read by execute_read, written by execute_mut
}  // namespace ombrel::graph::dir_graph

// The query engine's entry points.
namespace ombrel::graph::session {

// The text of the refusal of a writing statement by execute_read.
inline constexpr std::string_view kReadRefusesMutation =
    "execute_read called with a mutation query (CREATE/SET/DELETE/REMOVE/MERGE, CREATE INDEX/DROP INDEX) — use "
    "execute_mut against a mutable graph view";

// Runs the read `text` against `graph` and gives its rows, with value codecs applied to the
// result columns, node references replaced by titles and diagnostics always attached (the
// preparation warnings first). EXPLAIN gives the plan rows without running anything, also for
// a writing statement. Fails with preparation's errors; with Argument (kReadRefusesMutation)
// for a writing statement that is not an EXPLAIN; and with exec_err's classification of the
// executor's failure. Several reads may run on one graph at once.
[[nodiscard]] std::expected<ExecuteOutcome, datatypes::OmError> execute_read(const dir_graph::DirGraph& graph,
                                                                             std::string_view text,
                                                                             const ExecuteOptions& options);

// Runs `text`, which may write, against `graph`, which the caller holds exclusively. A
// statement without a writing clause, and any EXPLAIN, is answered as execute_read answers it
// (is_mutation false for a read, true for an explained write) and leaves the graph alone. A
// writing statement runs all or nothing (execute_writing): on success its RETURN rows, or no
// columns and rows without one, with the mutation counters, is_mutation true, and the graph's
// generation one higher; on failure the graph as it was, and preparation's errors, the
// interner collision of a new name, FileIo for a disk graph that cannot be made writable, or
// mutation_err's classification of the statement's failure.
[[nodiscard]] std::expected<ExecuteOutcome, datatypes::OmError> execute_mut(dir_graph::DirGraph& graph,
                                                                            std::string_view text,
                                                                            const ExecuteOptions& options);

}  // namespace ombrel::graph::session
