#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/algorithms/structural.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::algorithms {
class NodeSet;
}  // namespace ombrel::graph::algorithms

// The structural procedures the CALL dispatch runs itself: components, core numbers, the ready
// set, clustering coefficients, triangles, eccentricity and diameter, their algorithm run with
// the query's stop conditions and its result turned into rows under the YIELD items.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;
struct ProcedureCall;

// One structural procedure (its normalised name in `call`) as the CALL dispatch runs it: the
// scope from node_type and relationship, for ready_set and dependency_frontier the done set
// from the `done` predicate, then run_structural_procedure. Fails with the missing-`done`
// text, the predicate's parse or evaluation error, a stop text or the algorithm's error.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> execute_call_structural(const ProcedureCall& call);

// One structural procedure's input: its normalised name, the scope and (ready_set and
// dependency_frontier only) the done set.
struct StructuralCall {
  std::string_view name;
  const algorithms::NodeTypeNames& node_types;
  const algorithms::ConnectionKeys& relationship_keys;
  const algorithms::NodeSet* done;
  std::span<const ast::YieldItem> yield_items;
};

// The procedure's rows, in the algorithm's order: for each item, the node column binds the
// entry's node and the value column stores the value, under the alias else the column name.
// Fails with the algorithm's error unchanged, or (connected_components, before every
// 1,048,576th row) the executor's stop texts.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> run_structural_procedure(
    const CypherExecutor& executor, const StructuralCall& call);

// The live nodes, in storage order, on which `done` (over n) is true; null and false leave a
// node out. The executor's stop test runs before every 65,536th node, the first included.
// Fails with a stop text or the predicate's evaluation error.
[[nodiscard]] std::expected<algorithms::NodeSet, std::string> evaluate_done_set(const CypherExecutor& executor,
                                                                               const ast::Predicate& done);

// The text ready_set and dependency_frontier fail with when `done` is absent, blank or not a
// String.
std::string missing_done_predicate_err();

}  // namespace ombrel::graph::languages::cypher::executor
