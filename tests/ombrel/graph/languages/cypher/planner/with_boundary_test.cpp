/*
 * Checks the passes that move or remove a WITH so that a query takes a plainer MATCH and RETURN
 * shape. Each group in the table names one pass and pairs input queries with the text their clause
 * list should match, including inputs that must stay as written. The last test runs the optimizer
 * with nothing disabled and checks that the passes build on each other in the expected order.
 */
#include "ombrel/graph/languages/cypher/planner/with_boundary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

std::string rendered_clause_list(const std::string& text) {
  return ast::debug_string(testing::parsed_query(text).clauses);
}

struct BoundaryCase {
  const char* name;
  std::string text;
  std::string expected;  // "" when the clause list stays as written
};

// Each case is planned with just the named pass, so a failure points to that pass and not to
// another one working on its output.
void expect_rewrites(std::string_view pass, const std::vector<BoundaryCase>& cases) {
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery query = testing::planned_with_only(c.text, {pass});
    EXPECT_EQ(ast::debug_string(query.clauses), rendered_clause_list(c.expected.empty() ? c.text : c.expected));
  }
}

TEST(WithBoundary, Table) {
  // Filtering before the WITH is equivalent only while the WHERE sees the same names and the WITH
  // does not depend on how many rows arrive. Suppose row_number gives 1 and 2 to two rows and the
  // filter keeps the second: it leaves with rn 2, but filtering first would number it 1. After
  // OPTIONAL MATCH a moved WHERE would become part of the match and keep a null row that the
  // original removes.
  expect_rewrites(
      "hoist_with_where",
      {
          {"the WHERE moves before the WITH", "MATCH (n) WITH n WHERE n.age > 30 RETURN n",
           "MATCH (n) WHERE n.age > 30 WITH n RETURN n"},
          {"after OPTIONAL MATCH", "OPTIONAL MATCH (n) WITH n WHERE n.age > 30 RETURN n", ""},
          {"WITH DISTINCT", "MATCH (n) WITH DISTINCT n WHERE n.age > 30 RETURN n", ""},
          {"an aggregate in the WHERE", "MATCH (n) WITH n WHERE count(*) > 1 RETURN n", ""},
          {"an aggregating WITH", "MATCH (n) WITH n, count(*) AS c WHERE n.x > 1 RETURN n", ""},
          {"a name the WITH makes", "MATCH (n) WITH n.age AS age WHERE age > 30 RETURN age", ""},
          {"WITH *", "MATCH (n) WITH * WHERE n.age > 30 RETURN n", "MATCH (n) WHERE n.age > 30 WITH * RETURN n"},
          {"a name the WITH rebinds to another variable", "MATCH (n), (m) WITH m AS n WHERE n.x > 1 RETURN n", ""},
          {"a window numbers the unfiltered rows",
           "MATCH (n) WITH n, row_number() OVER (ORDER BY n.x) AS rn WHERE n.y > 1 RETURN n, rn", ""},
      });
  // Removing a WITH brings the names it dropped back into scope, so the pass must hold back
  // wherever a later clause would notice. In the second case the later b is a fresh variable;
  // without the WITH it would be tied to the b already matched.
  expect_rewrites(
      "fold_pass_through_with",
      {
          {"a WITH dropping an unused variable", "MATCH (a)-->(b) WITH a MATCH (a)-->(c) RETURN c",
           "MATCH (a)-->(b) MATCH (a)-->(c) RETURN c"},
          {"a dropped variable bound again later", "MATCH (a)-->(b) WITH a MATCH (a)-->(b) RETURN b", ""},
          {"its ORDER BY belongs to it", "MATCH (a), (b) WITH a, b ORDER BY a.x RETURN a", ""},
          {"consecutive WITHs all go", "MATCH (a) WITH a WITH a AS a RETURN a", "MATCH (a) RETURN a"},
          {"a renaming WITH stays", "MATCH (a) WITH a AS b RETURN b", ""},
          {"RETURN * would see the dropped variable", "MATCH (a)-->(b) WITH a RETURN *", ""},
          {"CREATE would bind the dropped name to the matched node",
           "MATCH (a)-->(b) WITH a CREATE (a)-[:R]->(b)", ""},
      });
  // Aliases are replaced by their source expressions in the final RETURN and in what follows it.
  // The result column must keep its name, so m.name becomes n.name with the explicit alias
  // `m.name`.
  expect_rewrites(
      "fold_aliasing_with",
      {
          {"aliases substituted into RETURN, ORDER BY and LIMIT",
           "MATCH (n) WITH n.name AS name RETURN name ORDER BY name LIMIT 3",
           "MATCH (n) RETURN n.name AS name ORDER BY n.name LIMIT 3"},
          {"a renamed variable keeps the column name", "MATCH (n) WITH n AS m RETURN m.name",
           "MATCH (n) RETURN n.name AS `m.name`"},
          {"arithmetic beside an identity", "MATCH (n) WITH n.x + 1 AS y, n RETURN y, n.z",
           "MATCH (n) RETURN n.x + 1 AS y, n.z AS `n.z`"},
          {"a property of a non-variable source", "MATCH (n) WITH n.age AS a RETURN a.x", ""},
          {"a function call is no source", "MATCH (n) WITH toUpper(n.name) AS u RETURN u", ""},
          {"identities only", "MATCH (n), (m) WITH n AS n, m AS m RETURN n", ""},
          {"a RETURN alias naming another item", "MATCH (n) WITH n.a AS x, n.b AS y RETURN y AS x", ""},
          {"not before the final RETURN", "MATCH (n) WITH n.x AS x MATCH (m) RETURN m, x", ""},
          {"an alias hiding an earlier variable", "MATCH (n), (m) WITH n.x AS m RETURN m", ""},
      });
  // Moving ORDER BY, SKIP and LIMIT past the RETURN needs a RETURN that yields one row per
  // incoming row. With LIMIT 10 before RETURN DISTINCT x, ten equal values give one row; with the
  // limit afterwards, up to ten different values could come out.
  expect_rewrites(
      "hoist_terminal_return_over_with_top_k",
      {
          {"the top-k moves after the RETURN", "MATCH (n) WITH n.name AS name ORDER BY name LIMIT 5 RETURN name",
           "MATCH (n) RETURN n.name AS name ORDER BY n.name LIMIT 5"},
          {"SKIP and LIMIT in their order", "MATCH (n) WITH n AS m SKIP 2 LIMIT 4 RETURN m.x",
           "MATCH (n) RETURN n.x AS `m.x` SKIP 2 LIMIT 4"},
          {"an aggregating RETURN", "MATCH (n) WITH n.x AS x ORDER BY x LIMIT 10 RETURN x, count(*)", ""},
          {"RETURN DISTINCT", "MATCH (n) WITH n.x AS x ORDER BY x LIMIT 10 RETURN DISTINCT x", ""},
          {"no ordering or limit", "MATCH (n) WITH n.x AS x RETURN x", ""},
      });
}

TEST(WithBoundary, LaterPassesSeeOneMatchReturnShape) {
  ast::CypherQuery query = testing::parsed_query("EXPLAIN MATCH (n) WITH n WHERE n.age > 30 RETURN n.name");
  optimize_with_disabled(query, dir_graph::DirGraph(), {}, empty_disabled_set());
  // The tags record the order in which passes took effect: the WITH can be folded away once its
  // WHERE has moved in front of it. The extra parentheses keep the commas of the braced list from
  // splitting the macro's arguments.
  EXPECT_EQ(query.optimizer_tags,
            (std::vector<std::string>{"hoist_with_where", "push_where_into_match.1", "fold_pass_through_with"}));
  ast::CypherQuery expected = testing::parsed_query("EXPLAIN MATCH (n) WHERE n.age > 30 RETURN n.name");
  // A freshly parsed pattern lacks the matcher that planning pushed into the node, so the planned
  // node is copied over. The clause comparison then covers everything else, and the matcher has
  // its own check below.
  std::get<ast::MatchClause>(expected.clauses[0].form).patterns[0].elements[0] =
      std::get<ast::MatchClause>(query.clauses[0].form).patterns[0].elements[0];
  EXPECT_EQ(testing::rendered_node_matchers(query), R"(n {"age": GreaterThan(Int64(30))})");
  // The expected text still contains the WHERE, so pushing the test into the node does not remove
  // the clause.
  EXPECT_EQ(ast::debug_string(query.clauses), ast::debug_string(expected.clauses));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
