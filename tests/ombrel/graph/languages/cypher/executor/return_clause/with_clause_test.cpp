/*
 * Covers the WITH clause at three depths: a predicate over parsed clauses, one direct run of the
 * clause, and whole queries. The first test asks may_leave_to_bindings about clause lists without
 * executing anything. The second hands execute_with a row built by hand and looks at which of the
 * row's maps each name ends up in. The last runs pairs of equivalent queries through the session,
 * where the clause after the WITH has to read those bindings back, so a name left in the wrong
 * place shows up as differing rows.
 */
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor::return_clause {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// The position counts clauses from zero, so 1 is the clause right after the opening MATCH; in the
// last case that clause is the RETURN itself, which yields false. A star disqualifies the WITH in
// either place: as its own item, or in a later WITH or RETURN that would have to list every name.
// An UNWIND in between changes nothing.
TEST(WithClause, LeavesToBindingsOnlyAPlainWithBeforeARETURNWithoutStars) {
  struct Case {
    const char* text;
    std::size_t position;
    bool leaves;
  };
  const Case cases[] = {
      {"MATCH (a)-[r]->(b) WITH a, r, b.x AS x RETURN a, r, x", 1, true},
      {"MATCH (a) WITH a WHERE a.x > 1 WITH a, 1 AS one RETURN a.x, one", 1, true},
      {"MATCH (a) WITH DISTINCT a RETURN a", 1, false},
      {"MATCH (a) WITH a, count(*) AS n RETURN a, n", 1, false},
      {"MATCH (a) WITH a, row_number() OVER (ORDER BY a.x) AS n RETURN a, n", 1, false},
      {"MATCH (a) WITH * RETURN a", 1, false},
      {"MATCH (a) WITH a RETURN *", 1, false},
      {"MATCH (a) WITH a WITH * RETURN a", 1, false},
      {"MATCH (a) WITH a UNWIND [1, 2] AS x RETURN a, x", 1, true},
      {"MATCH (a) RETURN a", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::CypherQuery query = cypher::testing::parsed_query(c.text);
    EXPECT_EQ(may_leave_to_bindings(query.clauses, c.position), c.leaves);
  }
}

// The clause runs alone on an empty graph, so the indexes 0 in the row point at no stored node or
// edge; what is checked is where names are kept, not what the nodes hold.
TEST(WithClause, APassedOnNodeOrRelationshipKeepsItsBindingAndNoCopy) {
  DirGraph graph;
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const ast::CypherQuery query = cypher::testing::parsed_query("WITH a, r, p, s, a AS b, 1 AS one RETURN one");
  const auto& with = std::get<ast::WithClause>(query.clauses.front().form);
  ResultSet input;
  ResultRow& row = input.rows.emplace_back();
  row.nodes.insert("a", 0);
  // The name s is bound twice, here as a node and below as a projected string. The value must win:
  // the result is expected to hold "shadow" under s.
  row.nodes.insert("s", 0);
  row.relationships.insert("r", EdgeBinding{0, 0, 0});
  row.projected.insert("p", Value::int64(7));
  row.projected.insert("s", Value::string("shadow"));
  const auto result = execute_with(executor, with, std::move(input), true);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  const ResultRow& out = result->rows.front();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"a", "r", "p", "s", "b", "one"}));
  // a and r stand in their bindings; p and s were values and stay values; b is a new name.
  EXPECT_EQ(out.projected.get("a"), nullptr);
  EXPECT_EQ(out.projected.get("r"), nullptr);
  ASSERT_NE(out.nodes.get("a"), nullptr);
  ASSERT_NE(out.relationships.get("r"), nullptr);
  EXPECT_EQ(*out.projected.get("p"), Value::int64(7));
  EXPECT_EQ(*out.projected.get("s"), Value::string("shadow"));
  ASSERT_NE(out.projected.get("b"), nullptr);
  // Under its new name the node has no binding to stand in, so a AS b has to become a Node value
  // among the projected ones.
  EXPECT_TRUE(out.projected.get("b")->is(datatypes::Kind::Node));
  EXPECT_EQ(*out.projected.get("one"), Value::int64(1));
}

// The rows in result order, each as its values' debug texts joined by " | ".
std::vector<std::string> rows_of(const DirGraph& graph, const std::string& text, bool lazy) {
  session::ExecuteOptions options;
  options.lazy_results = lazy;
  const auto outcome = session::execute_read(graph, text, options);
  EXPECT_TRUE(outcome) << outcome.error().message();
  // EXPECT_TRUE records a failure but carries on, so this return keeps a failed outcome from being
  // dereferenced below.
  if (!outcome) return {};
  std::vector<std::string> rows;
  for (const auto& row : outcome->result.rows) {
    std::string line;
    for (const Value& value : row) line += (line.empty() ? "" : " | ") + datatypes::debug_string(value);
    rows.push_back(line);
  }
  return rows;
}

// Each query through a WITH that passes nodes on against the same query without it.
TEST(WithClause, PassingNodesOnGivesTheRowsOfTheQueryWithoutTheWith) {
  // Three tracks form the chain a, b, c and d stands apart without a bpm. So OPTIONAL MATCH gives
  // a Null u for c and d, and t.bpm > 100 keeps just a and b.
  DirGraph graph;
  const auto created = session::execute_mut(
      graph,
      "CREATE (a:Track {name: 'a', bpm: 120})-[:NEXT {gap: 2}]->(b:Track {name: 'b', bpm: 124}), "
      "(b)-[:NEXT {gap: 3}]->(:Track {name: 'c', bpm: 90}), (:Track {name: 'd'})",
      {});
  ASSERT_TRUE(created) << created.error().message();
  struct Case {
    const char* through_with;
    const char* without;
  };
  // Every query sorts by a key that differs from row to row, so the two sides can be compared row
  // by row. In the first pair d is 124 - 120 = 4 and 90 - 124 = -34, which puts the row from b to
  // c first.
  const Case cases[] = {
      {"MATCH (t:Track)-[r:NEXT]->(u) WITH t, r, u, u.bpm - t.bpm AS d RETURN t, r, u.name, d ORDER BY d",
       "MATCH (t:Track)-[r:NEXT]->(u) RETURN t, r, u.name, u.bpm - t.bpm AS d ORDER BY d"},
      {"MATCH (t:Track) OPTIONAL MATCH (t)-[:NEXT]->(u) WITH t, u RETURN t.name, u, u.name ORDER BY t.name",
       "MATCH (t:Track) OPTIONAL MATCH (t)-[:NEXT]->(u) RETURN t.name, u, u.name ORDER BY t.name"},
      {"MATCH (t:Track) WITH t WHERE t.bpm > 100 MATCH (t)-[:NEXT]->(u) RETURN t.name, u.name ORDER BY t.name",
       "MATCH (t:Track) WHERE t.bpm > 100 MATCH (t)-[:NEXT]->(u) RETURN t.name, u.name ORDER BY t.name"},
      {"MATCH (t:Track) WITH t RETURN t.name, collect(t) AS ts, count(t) AS n ORDER BY t.name",
       "MATCH (t:Track) RETURN t.name, collect(t) AS ts, count(t) AS n ORDER BY t.name"},
      {"MATCH (t:Track) WITH t ORDER BY t.name DESC WITH t LIMIT 2 RETURN t, labels(t), id(t)",
       "MATCH (t:Track) RETURN t, labels(t), id(t) ORDER BY t.name DESC LIMIT 2"},
  };
  for (const bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy results" : "projected results");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.through_with);
      const std::vector<std::string> rows = rows_of(graph, c.without, lazy);
      // Two empty results would compare equal and prove nothing, so the reference has to give
      // rows.
      EXPECT_FALSE(rows.empty());
      EXPECT_EQ(rows_of(graph, c.through_with, lazy), rows);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::return_clause
