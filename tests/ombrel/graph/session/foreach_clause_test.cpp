/*
 * Checks FOREACH at two levels: as whole statements through execute_mut, and by calling
 * execute_foreach directly on a parsed clause. The statement tests compare the error text, the
 * mutation counts and the values left on the T nodes, and they show that a failed statement leaves
 * no nodes behind. The direct calls have no rollback around them, so they can show how far the
 * body got before it stopped. They also give access to things a statement hides, such as the
 * budget object, a hand-altered body and a cancel flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/write/foreach.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

namespace ast = languages::cypher::ast;
namespace executor = languages::cypher::executor;
using datatypes::OmError;
using datatypes::Value;
using dir_graph::DirGraph;
using languages::cypher::ResultSet;

using ForeachOutcome = std::expected<ExecuteOutcome, OmError>;

// Folds success and failure into one string, so a mismatch prints the actual error message rather
// than a bare false.
std::string foreach_outcome_text(const ForeachOutcome& outcome) {
  return outcome ? "ok" : outcome.error().message();
}

// The "v" values of the T nodes, sorted.
std::vector<std::int64_t> foreach_values_of_t(const DirGraph& graph) {
  std::vector<std::int64_t> values;
  const auto typed = graph.type_indices.get("T");
  // A graph in which no T was created may have no entry for the label, and that counts as no
  // values.
  if (!typed) return values;
  for (const std::uint32_t node : typed->to_vec()) {
    const auto value = dir_graph::get_node_property(graph, node, "v");
    // A missing or non-integer "v" becomes -1, so such a node still shows up in the comparison
    // instead of being dropped.
    values.push_back(value && value->is(datatypes::Kind::Int64) ? value->as_int64() : -1);
  }
  std::ranges::sort(values);
  return values;
}

TEST(Foreach, RunsTheBodyPerElement) {
  struct Case {
    std::string text;
    std::string error;  // empty: succeeds
    std::vector<std::int64_t> values;  // of the T nodes afterwards
  };
  // Null and an empty list both run the body zero times, while any other non-list value is an
  // error. MERGE over [1, 1, 2] leaves two nodes, since the second 1 matches the node made by the
  // first. In the last SET case a node is created before the failure, yet no values are expected,
  // because the statement is rolled back.
  const std::vector<Case> cases = {
      {"FOREACH (x IN [1, 2, 3] | CREATE (:T {v: x}))", "", {1, 2, 3}},
      {"FOREACH (x IN null | CREATE (:T {v: 1}))", "", {}},
      {"FOREACH (x IN [] | CREATE (:T {v: 1}))", "", {}},
      {"FOREACH (x IN 5 | CREATE (:T {v: 1}))", "FOREACH expects a list, got Int64", {}},
      {"FOREACH (x IN 'abc' | CREATE (:T {v: 1}))", "FOREACH expects a list, got String", {}},
      {"FOREACH (a IN [[1, 2], [3]] | FOREACH (b IN a | CREATE (:T {v: b})))", "", {1, 2, 3}},
      {"UNWIND [1, 2] AS y FOREACH (x IN [y, y * 10] | CREATE (:T {v: x}))", "", {1, 2, 10, 20}},
      {"FOREACH (x IN [1, 1, 2] | MERGE (:T {v: x}))", "", {1, 2}},
      {"FOREACH (x IN [1, 2] | CREATE (:T {v: x}) CREATE (:T {v: x + 10}))", "", {1, 2, 11, 12}},
      {"FOREACH (x IN [1, 2] | CREATE (n:T {v: x}) MERGE (n)-[:SELF]->(n))", "", {1, 2}},
      {"FOREACH (x IN [1, 2] | CREATE (n:T {v: 0}) SET n.v = x * 5)", "", {5, 10}},
      {"FOREACH (x IN [1, 2] | MERGE (n:T {v: x}) SET n.v = n.v + 100)", "", {101, 102}},
      {"FOREACH (x IN [1, 2] | CREATE (n:T {v: x}) SET n.id = 1)", "Cannot SET node id \u2014 it is immutable", {}},
      {"FOREACH (x IN [1, 2] | CREATE (:T {v: $nope}))", "Missing parameter: $nope", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh graph per case, as the expected values list all T nodes and would pick up those of
    // earlier cases.
    DirGraph graph;
    const auto outcome = execute_mut(graph, c.text, ExecuteOptions{});
    // execute_mut puts this prefix before the executor's message; the tests that call
    // execute_foreach directly compare the message without it.
    EXPECT_EQ(foreach_outcome_text(outcome), c.error.empty() ? "ok" : "Cypher execution error: " + c.error);
    EXPECT_EQ(foreach_values_of_t(graph), c.values);
  }
}

TEST(Foreach, DeletesAndRemovesInTheBody) {
  DirGraph graph;
  for (const std::string text : {"CREATE (:T {v: 1, k: 1})-[:R]->(:T {v: 2, k: 2})", "CREATE (:T {v: 3, k: 3})"}) {
    ASSERT_TRUE(execute_mut(graph, text, ExecuteOptions{}));
  }
  const auto removed = execute_mut(graph, "MATCH (n:T) FOREACH (x IN [1] | REMOVE n.k)", ExecuteOptions{});
  ASSERT_TRUE(removed) << removed.error().message();
  // FOREACH runs once for each matched row, and its one-element list makes that one REMOVE for
  // each of the three nodes.
  EXPECT_EQ(removed->result.mutation_stats->properties_removed, 3u);
  const auto deleted =
      execute_mut(graph, "MATCH (n:T) WHERE n.v < 3 FOREACH (x IN [n] | DETACH DELETE x)", ExecuteOptions{});
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(deleted->result.mutation_stats->nodes_deleted, 2u);
  // Both ends of the relationship are deleted in separate rows, but it is counted once.
  EXPECT_EQ(deleted->result.mutation_stats->relationships_deleted, 1u);
  EXPECT_EQ(foreach_values_of_t(graph), (std::vector<std::int64_t>{3}));
}

TEST(Foreach, TheStatementsRowsPassThrough) {
  DirGraph graph;
  const auto outcome = execute_mut(
      graph, "UNWIND [1, 2] AS y FOREACH (x IN [y, y] | CREATE (:T {v: x})) RETURN y", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  // Each row runs the body twice, making four nodes, but FOREACH neither multiplies the rows nor
  // leaves x among them: the two values of y come out in order.
  const std::vector<std::vector<Value>> expected = {{Value::int64(1)}, {Value::int64(2)}};
  EXPECT_EQ(outcome->result.rows, expected);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 4u);
}

// Each list element counts as one work unit, so three elements fail under a limit of 2 and pass
// under a limit of 3: the limit itself is still allowed.
TEST(Foreach, AListLongerThanTheBudgetFailsWithoutSpendingIt) {
  const std::string text = "FOREACH (x IN [1, 2, 3] | DELETE x)";
  ExecuteOptions options;
  options.max_work_units = 2;
  DirGraph graph;
  EXPECT_EQ(foreach_outcome_text(execute_mut(graph, text, options)),
            "Cypher execution error: Query produced 3 work units while executing FOREACH, exceeding the "
            "max_work_units budget of 2. Add a LIMIT clause or raise max_work_units.");
  options.max_work_units = 3;
  EXPECT_EQ(foreach_outcome_text(execute_mut(graph, text, options)), "ok");
  // Called directly so that the budget object can be inspected afterwards. Its count staying at 0
  // shows that the length is checked before anything is charged.
  const auto budget = std::make_shared<executor::budget::ExecutionBudget>(2);
  const auto parsed = languages::cypher::parser::parse_cypher(text);
  ASSERT_TRUE(parsed);
  executor::MutationStats stats;
  // One row with no columns, which is enough for the body to run; with no rows at all there would
  // be nothing to iterate over.
  const ResultSet rows{.rows = {{}}, .columns = {}, .lazy_return = std::nullopt};
  EXPECT_FALSE(executor::write::execute_foreach(graph, std::get<ast::Foreach>(parsed->clauses[0].form), rows, {},
                                                stats, {}, budget));
  EXPECT_EQ(budget->collection_items(), 0u);
}

// Runs the statement's first clause, a FOREACH, on one empty row of `graph`, outside any
// statement, so that what the body wrote before a failure stays.
std::expected<void, std::string> foreach_alone(DirGraph& graph, const ast::Foreach& clause,
                                               const executor::InterruptContext& interrupt = {}) {
  // A new budget for each call, so nothing spent by one run counts against the next.
  const auto budget = std::make_shared<executor::budget::ExecutionBudget>();
  executor::MutationStats stats;
  const ResultSet rows{.rows = {{}}, .columns = {}, .lazy_return = std::nullopt};
  return executor::write::execute_foreach(graph, clause, rows, {}, stats, interrupt, budget);
}

// The first clause has to be a FOREACH, or std::get throws. A function that returns a value cannot
// use ASSERT_TRUE, so a parse failure is recorded and an empty clause is returned.
ast::Foreach parsed_foreach(const std::string& text) {
  auto parsed = languages::cypher::parser::parse_cypher(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::get<ast::Foreach>(std::move(parsed->clauses[0].form)) : ast::Foreach{};
}

TEST(Foreach, ABodyReadClauseFailsWhenAnElementFirstReachesIt) {
  ast::Foreach clause = parsed_foreach("FOREACH (x IN [1, 2] | CREATE (:T {v: x}))");
  auto read = languages::cypher::parser::parse_cypher("MATCH (n) RETURN n");
  ASSERT_TRUE(read);
  // The MATCH is appended to the parsed tree, after the CREATE, so that the executor's own check
  // is what answers. The first element therefore creates its node, then stops at the MATCH, and
  // the second element never starts.
  clause.body.push_back(std::move(read->clauses[0]));
  DirGraph graph;
  const auto ran = foreach_alone(graph, clause);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "FOREACH body may only contain update clauses, got Match");
  EXPECT_EQ(foreach_values_of_t(graph), (std::vector<std::int64_t>{1})) << "the first element ran its CREATE";

  // Swaps the list alone; the body still holds the MATCH. Success here shows that the body is
  // checked as elements reach it and not up front.
  clause.list = parsed_foreach("FOREACH (x IN [] | CREATE (:T))").list;
  EXPECT_TRUE(foreach_alone(graph, clause)) << "no element reaches the read clause";
}

TEST(Foreach, StopsWhenTheStatementIsCancelled) {
  // Already set before the run begins, so the cancellation has to be noticed before the first
  // element writes.
  const std::atomic<bool> cancelled{true};
  DirGraph graph;
  const auto ran = foreach_alone(graph, parsed_foreach("FOREACH (x IN [1] | CREATE (:T {v: x}))"),
                                 {.deadline = std::nullopt, .cancel = &cancelled});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "Query cancelled");
  EXPECT_TRUE(foreach_values_of_t(graph).empty());
}

}  // namespace
}  // namespace ombrel::graph::session
