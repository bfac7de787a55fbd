#pragma once
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // evaluates MERGE's properties and spends its budget
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::write {

// Runs one CREATE clause: for each row in order, and each pattern in order, creates the
// pattern's nodes the row does not bind yet (with their identity, title, checks, indexes and
// labels), then its relationships, and binds the pattern's variables in the row. Counts the
// nodes and relationships in `stats`; once relationships exist, drops the relationship
// statistics and builds a disk graph's pending adjacency. Gives the rows, in order, with their
// new bindings. Fails with the first refusal's or evaluation's text, the interrupt's (checked
// once per 4096 rows) or `budget`'s (the statement's), which is charged for every node and
// relationship made and their properties' values, and whose memory check each row samples, so
// what the rows add to the graph and to the statement's undo journal counts against it; what
// was written until then stays for the statement to undo.
// A bound variable whose node was deleted is refused, and so is one written again with labels
// or properties or as a pattern of its own.
[[nodiscard]] std::expected<ResultSet, std::string> execute_create(dir_graph::DirGraph& graph,
                                                                   std::span<const ast::CreatePattern> patterns,
                                                                   ResultSet rows, const param::QueryValueMap& params,
                                                                   MutationStats& stats,
                                                                   const InterruptContext& interrupt,
                                                                   const std::shared_ptr<budget::ExecutionBudget>& budget);

// Creates what of MERGE's `pattern` found no match, one row at a time, as execute_create does on
// MERGE's own `executor` and its budget, except that a bound node is used as it is, whatever
// labels or properties the pattern writes on it. Keeps from row to row what a CREATE clause
// keeps (what the pattern's nodes made sure of in the graph, the laid-out property lists, the
// appends to each type's list with their one undo record), so that a row costs what a row of
// CREATE costs. That holds while the graph only gains names, metadata, columns and list
// entries between the rows, as it does between the rows of one MERGE clause, whose matching
// reads and whose SET items write properties and labels. Borrows its arguments; one writer.
class MergeCreation {
 public:
  MergeCreation(dir_graph::DirGraph& graph, const ast::CreatePattern& pattern, const CypherExecutor& executor,
                MutationStats& stats);
  ~MergeCreation();
  MergeCreation(const MergeCreation&) = delete;
  MergeCreation& operator=(const MergeCreation&) = delete;

  // Creates the pattern on `row` and binds its variables there. Fails with the refusal's,
  // evaluation's or budget's text; what was written until then stays for the statement to undo.
  [[nodiscard]] std::expected<void, std::string> create_on(ResultRow& row);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ombrel::graph::languages::cypher::executor::write
