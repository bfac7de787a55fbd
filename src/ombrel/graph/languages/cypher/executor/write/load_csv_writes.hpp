#pragma once
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

struct MutationCtx;

// Runs a writing statement whose first clause is LOAD CSV: its source evaluated against an
// empty row, the file opened under the context's LOAD CSV access, then run_clause_pipeline
// over the later clauses once per batch of 1000 rows, or once over the whole file when a later
// clause needs every row (refused above 1,000,000 rows); the clauses of a load of relationships
// between nodes matched by id run each batch as a whole (matched_edge_load.hpp). The counters of every batch add up in
// `ctx`, the batches' profiles are merged into `profile` by position, and their result sets are
// gathered in order; without `keep_rows` (the statement's rows are not read) each batch's rows
// are dropped once it has run, so that the next batch reuses their memory. Fails with the first
// failure's message, after which the caller undoes the writes of every batch.
[[nodiscard]] std::expected<ResultSet, std::string> run_load_csv_writes(dir_graph::DirGraph& graph,
                                                                        std::span<const ast::Clause> clauses,
                                                                        MutationCtx& ctx,
                                                                        std::vector<ClauseStats>& profile,
                                                                        bool keep_rows);

}  // namespace ombrel::graph::languages::cypher::executor::write
