/*
 * Runs the join_patterns_on_shared_nodes pass over Cypher texts and checks which patterns end up
 * as one path. Each test hands a table of cases to one helper, which plans the input, parses the
 * expected text and compares the debug renderings of the two clause lists. Expected results are
 * therefore written as ordinary queries, and spacing in them does not matter.
 */
#include "ombrel/graph/languages/cypher/planner/shared_node_joins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

struct JoinCase {
  const char* name;
  std::string text;
  std::string expected;  // "" when the clause list stays as written
};

void expect_joins(const std::vector<JoinCase>& cases) {
  // One default-constructed graph serves all the cases and nothing is added to it, so outcomes
  // turn on the query text.
  const dir_graph::DirGraph graph;
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery planned = testing::planned_with_only(c.text, {"join_patterns_on_shared_nodes"}, {}, graph);
    const std::string& expected = c.expected.empty() ? c.text : c.expected;
    EXPECT_EQ(ast::debug_string(planned.clauses), ast::debug_string(testing::parsed_query(expected).clauses));
  }
}

// Walking a path backwards flips its arrows but not its meaning. The three-pattern case can be
// read as two joins: the first two give (a)<-[:A]-(t)-[:B]->(b), then that path is turned round so
// that a is last and the third pattern is appended backwards.
TEST(SharedNodeJoins, CommaPatternsMeetingAtAnEndBecomeOnePath) {
  expect_joins({
      {"both start at the shared node: the first is walked backwards",
       "MATCH (t)-[:IN_TEMPO_BAND]->(b), (t)-[:FROM_DECADE]->(d) RETURN b, d",
       "MATCH (b)<-[:IN_TEMPO_BAND]-(t)-[:FROM_DECADE]->(d) RETURN b, d"},
      {"the first ends where the second starts", "MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN c",
       "MATCH (a)-[:R]->(b)-[:S]->(c) RETURN c"},
      {"both end at the shared node: the second is walked backwards", "MATCH (a)-[:R]->(b), (c)-[:S]->(b) RETURN c",
       "MATCH (a)-[:R]->(b)<-[:S]-(c) RETURN c"},
      {"the tested side of the shared node stays", "MATCH (t:Track {year: 1990})-[:R]->(b), (t)-[:S]->(d) RETURN d",
       "MATCH (b)<-[:R]-(t:Track {year: 1990})-[:S]->(d) RETURN d"},
      {"three patterns through one node", "MATCH (t)-[:A]->(a), (t)-[:B]->(b), (c)-[:C]->(a) RETURN c",
       "MATCH (b)<-[:B]-(t)-[:A]->(a)<-[:C]-(c) RETURN c"},
      {"an undirected relationship stays undirected", "MATCH (t)-[:R]-(a), (t)-[:S]->(b) RETURN a",
       "MATCH (a)-[:R]-(t)-[:S]->(b) RETURN a"},
  });
}

// The relationship types differ between the joined clauses in each case here; the next test shows
// that a repeated type prevents the join.
TEST(SharedNodeJoins, AMatchOfOnePatternJoinsTheMatchBeforeIt) {
  expect_joins({
      {"a second MATCH from the node the first bound",
       "MATCH (t:Track)-[:IN_TEMPO_BAND]->(b) MATCH (t)-[:FROM_DECADE]->(d) RETURN d.name, count(*)",
       "MATCH (b)<-[:IN_TEMPO_BAND]-(t:Track)-[:FROM_DECADE]->(d) RETURN d.name, count(*)"},
      {"joined clauses then join the next", "MATCH (a)-[:R]->(b) MATCH (b)-[:S]->(c) MATCH (c)-[:T]->(d) RETURN d",
       "MATCH (a)-[:R]->(b)-[:S]->(c)-[:T]->(d) RETURN d"},
  });
}

// Relationships within one MATCH must be distinct, while separate MATCH clauses may bind the same
// one. With a single R loop on a node, the two R clauses give one row but a joined path would give
// none. Other cases guard values the query reads: a named range walked backwards would list its
// relationships in the opposite order, and a named path would grow longer.
TEST(SharedNodeJoins, PatternsThatCouldMeanOtherRowsStayApart) {
  expect_joins({
      {"one relationship type in both MATCH clauses", "MATCH (a)-[:R]->(b) MATCH (b)-[:R]->(c) RETURN c", ""},
      {"an untyped relationship in a MATCH clause", "MATCH (a)-[:R]->(b) MATCH (b)-->(c) RETURN c", ""},
      {"a relationship variable in both", "MATCH (a)-[r:R]->(b) MATCH (b)-[r:S]->(c) RETURN c", ""},
      {"two shared nodes make a cycle", "MATCH (p)-[:R]->(g), (p)-[:S]->(k)<-[:S]-(n)-[:R]->(g) RETURN n", ""},
      {"the shared node tested differently on each side", "MATCH (t:A)-[:R]->(b), (t:B)-[:S]->(d) RETURN d", ""},
      {"a shared node in the middle of one", "MATCH (a)-[:R]->(t)-[:S]->(b), (t)-[:U]->(d) RETURN d", ""},
      {"a property test reading another variable", "MATCH (t)-[:R]->(b), (t)-[:S]->(d {k: b.k}) RETURN d", ""},
      {"a named path", "MATCH p = (t)-[:R]->(b), (t)-[:S]->(d) RETURN p", ""},
      {"a named range reversed", "MATCH (t)-[r:R*1..2]->(b), (t)-[:S]->(d) RETURN r", ""},
      {"an OPTIONAL MATCH", "MATCH (t)-[:R]->(b) OPTIONAL MATCH (t)-[:S]->(d) RETURN d", ""},
      {"a WITH between", "MATCH (t)-[:R]->(b) WITH t MATCH (t)-[:S]->(d) RETURN d", ""},
      {"a count grouped by the shared node right after",
       "MATCH (a)-[:R]->(b) MATCH (b)-[s:S]->(c) WITH b, count(s) AS n RETURN b, n", ""},
      {"a lone node", "MATCH (t)-[:R]->(b), (t) RETURN b", ""},
  });
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
