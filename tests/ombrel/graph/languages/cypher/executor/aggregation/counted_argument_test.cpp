/*
 * Checks that counting a bound variable gives the same rows as counting rows or counting through
 * an expression, and that the shortcut behind it still honours Nulls. A small graph is written
 * once per test and then only read. Whole queries run on both result roads against literal rows,
 * while the last test calls evaluate_counted on rows built by hand. The rule under test is that a
 * bound node or relationship counts as present unless a projected value of the same name hides it.
 */
#include "ombrel/graph/languages/cypher/executor/aggregation/counted_argument.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// Genres rock (two tracks, one without an energy), jazz (one track) and folk (none).
DirGraph genre_graph() {
  // Track b has no energy and folk has no track: the first separates count(t) from
  // count(t.energy), the second gives OPTIONAL MATCH a row whose t is Null.
  DirGraph graph;
  const auto created = session::execute_mut(
      graph,
      "CREATE (rock:Genre {name: 'rock'}), (jazz:Genre {name: 'jazz'}), (:Genre {name: 'folk'}), "
      "(:Track {name: 'a', energy: 0.5})-[:IN_GENRE]->(rock), (:Track {name: 'b'})-[:IN_GENRE]->(rock), "
      "(:Track {name: 'c', energy: 0.25})-[:IN_GENRE]->(jazz)",
      {});
  // A non-fatal check, since the fatal ASSERT forms cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(created) << created.error().message();
  return graph;
}

// The rows in result order, each as its values' debug texts joined by " | ".
std::vector<std::string> rows_of(const DirGraph& graph, const std::string& text, bool lazy) {
  session::ExecuteOptions options;
  options.lazy_results = lazy;
  const auto outcome = session::execute_read(graph, text, options);
  EXPECT_TRUE(outcome) << outcome.error().message();
  // Leaves before the result is dereferenced; the failed query is already reported, and the empty
  // list then also differs from the expected rows.
  if (!outcome) return {};
  std::vector<std::string> rows;
  for (const auto& row : outcome->result.rows) {
    std::string line;
    for (const Value& value : row) line += (line.empty() ? "" : " | ") + datatypes::debug_string(value);
    rows.push_back(line);
  }
  return rows;
}

// Each query on the streaming road (lazy results) and on the grouped road, against the
// same query counting rows or counting through the general aggregate road (count(x) + 0).
TEST(CountedArgument, CountingAVariableGivesTheRowsOfTheOtherCounts) {
  struct Case {
    const char* counted;
    const char* other;
    std::vector<std::string> rows;
  };
  // Rock shows why the counts must stay apart: avg(t.energy) skips track b and gives 0.5, while
  // count(t) is 2. Folk's one row from OPTIONAL MATCH binds no track, so count(t) is 0 where
  // count(*) would be 1; those cases therefore compare with count(t) + 0.
  const Case cases[] = {
      {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.energy) AS e, count(t) AS n "
       "ORDER BY genre",
       "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.energy) AS e, count(*) AS n "
       "ORDER BY genre",
       {"String(\"jazz\") | Float64(0.25) | Int64(1)", "String(\"rock\") | Float64(0.5) | Int64(2)"}},
      {"MATCH (g:Genre) OPTIONAL MATCH (t:Track)-[:IN_GENRE]->(g) "
       "RETURN g.name AS genre, max(t.energy) AS e, count(t) AS n ORDER BY genre",
       "MATCH (g:Genre) OPTIONAL MATCH (t:Track)-[:IN_GENRE]->(g) "
       "RETURN g.name AS genre, max(t.energy) AS e, count(t) + 0 AS n ORDER BY genre",
       {"String(\"folk\") | Null | Int64(0)", "String(\"jazz\") | Float64(0.25) | Int64(1)",
        "String(\"rock\") | Float64(0.5) | Int64(2)"}},
      {"MATCH (g:Genre) OPTIONAL MATCH (t:Track)-[r:IN_GENRE]->(g) "
       "WITH g.name AS genre, count(r) AS n, count(t.energy) AS e RETURN genre, n, e ORDER BY genre",
       "MATCH (g:Genre) OPTIONAL MATCH (t:Track)-[r:IN_GENRE]->(g) "
       "WITH g.name AS genre, count(r) + 0 AS n, count(t.energy) AS e RETURN genre, n, e ORDER BY genre",
       {"String(\"folk\") | Int64(0) | Int64(0)", "String(\"jazz\") | Int64(1) | Int64(1)",
        "String(\"rock\") | Int64(2) | Int64(1)"}},
      {"MATCH (g:Genre) OPTIONAL MATCH (t:Track)-[:IN_GENRE]->(g) RETURN count(t) AS n, min(t.name) AS first",
       "MATCH (g:Genre) OPTIONAL MATCH (t:Track)-[:IN_GENRE]->(g) RETURN count(t) + 0 AS n, min(t.name) AS first",
       {"Int64(3) | String(\"a\")"}},
      // A projected Null of the counted name shadows the node bound under it.
      {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t, null AS g2 RETURN t.name AS name, count(g2) AS n "
       "ORDER BY name",
       "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t, null AS g2 RETURN t.name AS name, count(g2) + 0 AS n "
       "ORDER BY name",
       {"String(\"a\") | Int64(0)", "String(\"b\") | Int64(0)", "String(\"c\") | Int64(0)"}},
  };
  // One graph serves both roads and all cases, which works because the queries only read it.
  const DirGraph graph = genre_graph();
  for (const bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "streaming road" : "grouped road");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.counted);
      // Both queries are held to the literal rows rather than to each other, so an error common to
      // the two roads or the two forms of count would still show.
      EXPECT_EQ(rows_of(graph, c.counted, lazy), c.rows);
      EXPECT_EQ(rows_of(graph, c.other, lazy), c.rows);
    }
  }
}

// The first three checks share one row that gains a binding and then a projected value, so their
// order matters: each shows what the latest insertion changes.
TEST(CountedArgument, OnlyABoundVariableWithoutAProjectedValueIsTakenAsPresent) {
  const DirGraph graph = genre_graph();
  const session::QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const ast::Expression n{ast::Expression::Variable{"n"}};
  ResultRow row;
  EXPECT_TRUE(evaluate_counted(executor, n, row)->is_null());
  // Index 0 is a valid node, so presence has to follow from the entry being there and not from its
  // number being non-zero.
  row.nodes.insert("n", 0);
  EXPECT_FALSE(evaluate_counted(executor, n, row)->is_null());
  // The node binding stays in the row; the projected Null wins over it, which is what count(g2)
  // relies on in the query above.
  row.projected.insert("n", Value::null());
  EXPECT_TRUE(evaluate_counted(executor, n, row)->is_null());
  // A new row is needed, as the projected Null in the first one would hide a relationship bound
  // under the same name too.
  ResultRow related;
  related.relationships.insert("n", EdgeBinding{0, 3, 0});
  EXPECT_FALSE(evaluate_counted(executor, n, related)->is_null());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::aggregation
