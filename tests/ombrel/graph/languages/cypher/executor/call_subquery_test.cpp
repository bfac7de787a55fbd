/*
 * Runs CALL { } subqueries over a small graph of four people and checks the joined rows, the
 * errors and the limits on the join. Some tests send whole query texts through run_read; others
 * parse a query, take its CALL clause and hand it to execute_call_subquery with outer rows and a
 * scope made by hand, which reaches states such as a missing import directly. A correlated body,
 * one with a leading WITH, runs against the outer row's bindings, while an uncorrelated body is
 * joined with the outer rows as a product.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/subquery_graph.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using testing::row_texts;
using testing::run_read;

// The expected rows rest on Alice knowing Bob and Carol, and Bob knowing Dan. An outer row is kept
// once for each row its body returns, so a body without rows drops it: Carol and Dan vanish from
// the friend lists. An aggregating body still returns one row over no matches, which is why they
// stay with a count of 0. ORDER BY and LIMIT inside a body apply to each outer row separately, so
// LIMIT 1 leaves one friend for Alice and one for Bob.
TEST(CallSubquery, RowsOfCorrelatedAndUncorrelatedBodies) {
  auto stored = testing::people_who_know();
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
            // The ORDER BY keeps the planner from fusing the count into a clause of its own.
      {"CALL { MATCH (n:Person) WITH n ORDER BY n.age RETURN count(n) AS total } RETURN total", {"4"}},
      {"MATCH (p:Person) CALL { MATCH (x:Person {name: 'Nobody'}) RETURN x.name AS y } RETURN p.name, y", {}},
      {"MATCH (x:Person {name: 'Nobody'}) CALL { RETURN 1 AS y } RETURN y", {}},
      {"MATCH (p:Person) WHERE p.age > 40 CALL { UNWIND [1, 2] AS y RETURN y } RETURN p.name, y ORDER BY y",
       {"Dan|1", "Dan|2"}},
      {"MATCH (p:Person) CALL { WITH p MATCH (p)-[:KNOWS]->(f) RETURN count(f) AS c } "
       "RETURN p.name AS name, c ORDER BY name",
       {"Alice|2", "Bob|1", "Carol|0", "Dan|0"}},
      {"MATCH (p:Person) CALL { WITH p MATCH (p)-[:KNOWS]->(f) RETURN f.name AS friend } "
       "RETURN p.name AS name, friend ORDER BY name, friend",
       {"Alice|Bob", "Alice|Carol", "Bob|Dan"}},
      {"MATCH (p:Person) CALL { WITH p MATCH (p)-[:KNOWS]->(f) RETURN f.name AS friend ORDER BY f.age DESC LIMIT 1 } "
       "RETURN p.name AS name, friend ORDER BY name",
       {"Alice|Bob", "Bob|Dan"}},
      // Carol and Dan know nobody: m is Null for them, and a pattern anchored on it matches nothing.
      {"MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(m) WITH p, m "
       "CALL { WITH m MATCH (m)-[:KNOWS]->(x) RETURN x.name AS y } RETURN p.name AS name, y ORDER BY name",
       {"Alice|Dan"}},
      {"MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(m) WITH p, m WHERE m IS NULL "
       "CALL { WITH m OPTIONAL MATCH (m)-[:KNOWS]->(x) RETURN m IS NULL AS gone, m AS held, x AS reached } "
       "RETURN p.name AS name, gone, held, reached ORDER BY name",
       {"Carol|true|NULL|NULL", "Dan|true|NULL|NULL"}},
      {"MATCH (p:Person) WHERE p.age < 30 WITH p, null AS m "
       "CALL { WITH p, m RETURN m IS NULL AS gone, p.name AS who } RETURN gone, who",
       {"true|Carol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = run_read(stored.graph(), c.text);
    ASSERT_TRUE(result) << result.error();
    // Cells are joined with a bar and Null is shown as NULL. The order of rows counts in the
    // comparison, so a case with several rows needs an ORDER BY.
    EXPECT_EQ(row_texts(*result), c.rows);
  }
}

// A collision is decided by the column name, not by the rows: the last case fails although its
// body matches nobody. The wording also depends on whether the colliding name was imported by the
// body or newly made there.
TEST(CallSubquery, FailuresNameTheirColumnOrImport) {
  auto stored = testing::people_who_know();
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"MATCH (p:Person) CALL { WITH p RETURN p } RETURN p",
       "CALL { } subquery returns a column `p` that already exists in the outer scope; rename the subquery's RETURN "
       "alias (re-returning an imported variable under the same name is a collision in Neo4j)"},
      {"MATCH (p:Person) CALL { RETURN 1 AS p } RETURN p",
       "CALL { } subquery returns a column `p` that already exists in the outer scope; rename the subquery's RETURN "
       "alias (Neo4j errors on shadowing an outer variable)"},
      {"MATCH (p:Person) CALL { MATCH (q:Person {name: 'Nobody'}) RETURN q.name AS p } RETURN p",
       "CALL { } subquery returns a column `p` that already exists in the outer scope; rename the subquery's RETURN "
       "alias (Neo4j errors on shadowing an outer variable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = run_read(stored.graph(), c.text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

// `count` outer rows under the column "a": p bound to the node Alice, a to the row's position.
ResultSet alice_rows(std::size_t count) {
  ResultSet set;
  // The node p is a binding of the row and not a column, so results built from this set list "a"
  // but not "p".
  set.columns = {"a"};
  for (std::size_t i = 0; i < count; ++i) {
    ResultRow row;
    row.nodes.insert("p", 0);
    row.projected.insert("a", datatypes::Value::int64(static_cast<std::int64_t>(i)));
    set.rows.push_back(std::move(row));
  }
  return set;
}

// The first clause of `query`, a CALL { }.
const ast::CallSubquery& call_of(const ast::CypherQuery& query) {
  // The reference points into the query, so the query must outlive it; a call on a temporary would
  // dangle. std::get throws if the first clause has another form.
  return std::get<ast::CallSubquery>(query.clauses.front().form);
}

TEST(CallSubquery, ImportsAreCheckedAgainstTheScopeInOrder) {
  auto stored = testing::people_who_know();
  // The executor refers to this map instead of copying it, so the map has to be declared first and
  // live as long as the executor.
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const ast::CypherQuery query = cypher::testing::parsed_query("CALL { WITH p, q, r RETURN 1 AS one } RETURN one");
  const ast::CallSubquery& call = call_of(query);
  // Doubled braces print as single ones, and {0} places the same name twice.
  const auto message = [](std::string_view name) {
    return fmt::format("CALL {{ }} subquery imports variable `{0}` via its leading WITH, but `{0}` is not bound in "
                       "the outer scope at the CALL; import only variables introduced by an earlier MATCH / WITH / "
                       "UNWIND",
                       name);
  };
  // The scope holds p and r but not q. The imports are checked in the order of the WITH, so p
  // passes and q is the one named.
  const auto partial = executor.execute_call_subquery(call.import, *call.body, alice_rows(1), {"p", "r"}, false);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), message("q"));
  // The row does bind p, yet the import is refused: the scope passed in decides what is bound, not
  // the contents of the rows. With nothing in scope the first import, p, is reported.
  const auto empty = executor.execute_call_subquery(call.import, *call.body, alice_rows(1), {}, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), message("p"));
}

TEST(CallSubquery, OuterColumnsComeFirstAndNoInputAddsNone) {
  auto stored = testing::people_who_know();
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  // The body returns a column a, which the outer rows already have. The later query leaves that
  // column out, so it can succeed over the same rows.
  const ast::CypherQuery correlated =
      cypher::testing::parsed_query("CALL { WITH p RETURN p.name AS name, 2 AS two, 3 AS a } RETURN name");
  const ast::CallSubquery& call = call_of(correlated);
  const auto joined = executor.execute_call_subquery(call.import, *call.body, alice_rows(2), {"p", "a"}, false);
  ASSERT_FALSE(joined) << "a is bound in the outer row";
  const ast::CypherQuery renamed =
      cypher::testing::parsed_query("CALL { WITH p RETURN p.name AS name, 2 AS two } RETURN name");
  const ast::CallSubquery& clean = call_of(renamed);
  const auto rows = executor.execute_call_subquery(clean.import, *clean.body, alice_rows(2), {"p", "a"}, false);
  ASSERT_TRUE(rows) << rows.error();
  // The outer column leads, then the body's columns in the order of its RETURN.
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"a", "name", "two"}));
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(*rows->rows[1].projected.get("name"), datatypes::Value::string("Alice"));
  // The second joined row keeps its own position, 1, which shows that the body's values were added
  // to the matching outer row.
  EXPECT_EQ(*rows->rows[1].projected.get("a"), datatypes::Value::int64(1));

  const auto none = executor.execute_call_subquery(clean.import, *clean.body, alice_rows(0), {"p"}, false);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->rows.empty());
  // With no outer row the body adds neither rows nor columns, so name and two are absent and just
  // the input's own column remains.
  EXPECT_EQ(none->columns, (std::vector<std::string>{"a"}));
}

// Without the flag an uncorrelated body over no rows adds none; with it the body's rows start
// the query.
TEST(CallSubquery, UncorrelatedOverNoRowsFollowsTheStartFlag) {
  auto stored = testing::people_who_know();
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const ast::CypherQuery query = cypher::testing::parsed_query("CALL { UNWIND [1, 2] AS x RETURN x } RETURN x");
  const ast::CallSubquery& call = call_of(query);
  // The last argument says whether the CALL starts the query. An empty ResultSet looks the same at
  // the start as after a clause that left nothing, so the caller has to pass the difference.
  const auto later = executor.execute_call_subquery(call.import, *call.body, ResultSet{}, {}, false);
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(later->rows.empty());
  const auto first = executor.execute_call_subquery(call.import, *call.body, ResultSet{}, {}, true);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->columns, (std::vector<std::string>{"x"}));
  ASSERT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(*first->rows[1].projected.get("x"), datatypes::Value::int64(2));
}

TEST(CallBudget, JoinsFailWithTheBudgetOrTheCeiling) {
  auto stored = testing::people_who_know();
  // 3,000 outer rows times 4,000 body rows make 12,000,000, past the ceiling, though each side
  // alone is far below it. The final count(*) returns a single row, so the refusal comes from the
  // join and not from the size of the answer.
  const std::string uncorrelated =
      "UNWIND range(1, 3000) AS i CALL { UNWIND range(1, 4000) AS j RETURN j } RETURN count(*) AS n";
  const auto ceiling = run_read(stored.graph(), uncorrelated);
  ASSERT_FALSE(ceiling);
  EXPECT_EQ(ceiling.error(),
            "Query materialized 12000000 rows while executing uncorrelated CALL subquery join, exceeding the safety "
            "ceiling of 10000000 rows that applies when no max_work_units is set. Add a LIMIT clause, or set an "
            "explicit max_work_units (per query: max_work_units=\u2026; per graph or session: "
            "set_default_max_work_units(\u2026)) to choose your own ceiling.");
  // An explicit budget replaces the ceiling and changes the message from "materialized" to
  // "produced". The total reported is still the whole product, not the first count past 1,000,000.
  session::ExecuteOptions budgeted;
  budgeted.max_work_units = 1'000'000;
  const auto budget = run_read(stored.graph(), uncorrelated, budgeted);
  ASSERT_FALSE(budget);
  EXPECT_EQ(budget.error(),
            "Query produced 12000000 rows while executing uncorrelated CALL subquery join, exceeding the "
            "max_work_units budget of 1000000. Add a LIMIT clause or raise max_work_units.");

  // Four rows per outer row: the third outer row takes the total from 8 to 12.
  session::ExecuteOptions small;
  small.max_work_units = 10;
  // The correlated join reports a running total instead of a product: ten outer rows would give
  // 40, but the error names 12.
  const auto correlated = run_read(
      stored.graph(),
      "UNWIND range(1, 10) AS i CALL { WITH i MATCH (x:Person) RETURN x.name AS who } RETURN count(*) AS n", small);
  ASSERT_FALSE(correlated);
  EXPECT_EQ(correlated.error(),
            "Query produced 12 rows while executing correlated CALL subquery join, exceeding the max_work_units "
            "budget of 10. Add a LIMIT clause or raise max_work_units.");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
