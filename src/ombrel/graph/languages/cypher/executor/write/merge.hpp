#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // evaluates the pattern's properties
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::budget {
class ExecutionBudget;  // the statement's, spent by matching, creating and the SET items
}  // namespace ombrel::graph::languages::cypher::executor::budget

namespace ombrel::graph::languages::cypher::executor::write {
class MergeNodeIndex;  // may be null; the clause keeps it sound

// What a matched MERGE pattern binds in the row: at most the pattern's own variables.
struct MergeMatch {
  Bindings<std::uint32_t> nodes;
  Bindings<EdgeBinding> relationships;
};

// Every match of a MERGE pattern on `row`, in search order: for one node, the live node the row
// binds to its variable, else every node carrying all its labels (every node when it has none)
// and holding every written property, found through the id lookup, an equality or composite
// index or the label scan; for a relationship, every relationship of its type and written
// properties from a bound end to a node the other end matches (its bound node, else as a
// single node is matched). Empty when nothing matches. Fails with the shape refusals, two
// unbound ends, a bound node deleted earlier in the statement or a property's evaluation error.
// `index` (may be null) gives the candidates in place of the label scan where it can.
[[nodiscard]] std::expected<std::vector<MergeMatch>, std::string> try_match_merge_pattern(
    const dir_graph::DirGraph& graph, const CypherExecutor& executor, const ast::CreatePattern& pattern,
    const ResultRow& row, MergeNodeIndex* index);

// Runs one MERGE clause: for each row in order, refuses a null property, matches the pattern or
// creates it through CREATE, binds its variables, then runs the ON MATCH or ON CREATE items on
// that row, all on one executor spending `budget`, the statement's. Gives one row per match (or
// the created row) of each input row, in order. Fails with the first refusal, the failure of
// CREATE or SET, or the interrupt (checked once per 4096 rows); what was written until then
// stays for the statement to undo.
[[nodiscard]] std::expected<ResultSet, std::string> execute_merge(dir_graph::DirGraph& graph,
                                                                  const ast::MergeClause& clause, ResultSet rows,
                                                                  const param::QueryValueMap& params,
                                                                  MutationStats& stats,
                                                                  const InterruptContext& interrupt,
                                                                  const std::shared_ptr<budget::ExecutionBudget>& budget);

}  // namespace ombrel::graph::languages::cypher::executor::write
