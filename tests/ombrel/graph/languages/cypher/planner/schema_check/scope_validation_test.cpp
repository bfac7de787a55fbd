/*
 * Runs parsed queries through validate_scope and compares the failure text, an empty string
 * meaning that all names resolve. The table follows names through projections, subqueries, local
 * bindings and writing clauses, and covers what ORDER BY may use once RETURN aggregates. Both
 * sorts of failure arrive as the same UndefinedVariable kind, so the message is what tells them
 * apart. The table starts from an empty scope; a separate test passes names in from outside.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/scope_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {
namespace {

using cypher::testing::parsed_query;

// The message of the scope check's failure, or "" when the query passes.
std::string scope_failure(const std::string& text) {
  // The empty second argument is the initial scope, so a name has to be bound by the query itself.
  // No graph is involved, which is why labels such as T need not exist anywhere.
  const auto checked = validate_scope(parsed_query(text), {});
  if (checked) return "";
  // Reading the Schema payload gives the bare message, without the prefix that the error's own
  // message() adds.
  const auto* schema = std::get_if<datatypes::OmError::Schema>(&checked.error().kind());
  EXPECT_NE(schema, nullptr) << checked.error().message();
  EXPECT_EQ(schema->kind, datatypes::SchemaErrorKind::UndefinedVariable);
  return schema->message;
}

// Builds the refusal for a variable that is not a grouping key. The suffix goes in before the
// final full stop, so it must start with its own comma and carry no closing punctuation; an empty
// suffix also leaves a well-formed sentence.
std::string cannot_use(const std::string& name, const std::string& suffix) {
  return "ORDER BY cannot use '" + name + "' after an aggregating RETURN: '" + name +
         "' is not part of the grouping keys, so it has no single value per group. Add the sort key to the RETURN "
         "list (e.g. `RETURN ..., " + name + ".<property> AS sort_key ORDER BY sort_key`)" + suffix + ".";
}

TEST(ScopeValidation, Table) {
  // Groups by n.name and aggregates with count(*). n.name therefore has one value per group,
  // whether it is sorted by its alias or by the expression, while r and m have none.
  const std::string grouped = "MATCH (n)-[r]->(m) RETURN n.name AS name, count(*) AS c ";
  // Lists the projected names in RETURN order. An unaliased item such as collect(m) or n.name is
  // left out of this hint, so `RETURN n, collect(m)` offers just (n), and `RETURN n.name,
  // count(n)` gives no hint at all.
  const std::string name_c = ", or order by a projected column (name, c)";
  // failure holds the whole expected message, so a change of wording in the validator has to be
  // matched here.
  struct Case {
    std::string text;
    std::string failure;
  };
  // Where several names are wrong the first one met is reported: `ORDER BY r.w + m.age` names r,
  // not m. Repeating an aggregate in ORDER BY works when it was projected without an alias, as
  // with count(n), but `count(*) AS c` must be sorted by c. Projecting * beside an aggregate keeps
  // m usable. In reduce the starting value is resolved before acc exists, so `acc = acc` fails.
  // The nodes of one CREATE pattern see each other in both directions, so a may read b.v before b
  // is written.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN m", "Undefined variable 'm'"},
      {"MATCH (n) RETURN n.name, n", ""},
      {"RETURN $p, $q.x", ""},
      {"MATCH (n) WHERE n.age > $min RETURN n", ""},
      {"MATCH (n) WHERE m.age > 1 RETURN n", "Undefined variable 'm'"},
      {"OPTIONAL MATCH (n)-[r]->(m) WHERE r.w > 1 RETURN m", ""},
      {"MATCH p = (n)-->(m) RETURN p", ""},
      // WITH keeps only its outputs, unless it projects *.
      {"MATCH (n) WITH n.name AS name RETURN n", "Undefined variable 'n'"},
      {"MATCH (n) WITH n.name AS name RETURN name", ""},
      {"MATCH (n) WITH *, n.age AS age RETURN n, age", ""},
      {"MATCH (n) WITH n, n.age + 1 WHERE n.age > 1 RETURN n", ""},
      {"MATCH (n) WITH n.age AS age WHERE n.age > 1 RETURN age", "Undefined variable 'n'"},
      {"MATCH (n) RETURN n.age AS a ORDER BY a", ""},
      // The ORDER BY rule after an aggregating RETURN.
      {grouped + "ORDER BY c", ""},
      {grouped + "ORDER BY n.name", ""},
      {grouped + "ORDER BY name DESC, c", ""},
      {grouped + "ORDER BY count(*)",
       "ORDER BY 'count(*)' cannot be resolved after an aggregating RETURN because that aggregate is projected as "
       "'c'. Order by the alias instead (`ORDER BY c`)."},
      {grouped + "ORDER BY sum(n.age)",
       "ORDER BY cannot compute the aggregate 'sum(n.age)' after an aggregating RETURN. Project it first (e.g. "
       "`RETURN ..., sum(n.age) AS sort_key ORDER BY sort_key`)" + name_c + "."},
      {"MATCH (n) RETURN n.name, count(n) ORDER BY sum(n.age)",
       "ORDER BY cannot compute the aggregate 'sum(n.age)' after an aggregating RETURN. Project it first (e.g. "
       "`RETURN ..., sum(n.age) AS sort_key ORDER BY sort_key`)."},
      {"MATCH (n) RETURN n.name, count(n) ORDER BY count(n)", ""},
      {grouped + "ORDER BY m.age", cannot_use("m", name_c)},
      {grouped + "ORDER BY r.w + m.age", cannot_use("r", name_c)},
      {"MATCH (n)-->(m) RETURN n, collect(m) ORDER BY m.age", cannot_use("m", ", or order by a projected column (n)")},
      {"MATCH (n)-->(m) RETURN n, collect(m) ORDER BY [x IN n.tags | x]", ""},
      {"MATCH (n)-[r]->(m) RETURN count(*) AS c, * ORDER BY m.age", ""},
      {grouped + "SKIP 1 LIMIT 2 ORDER BY m.age", cannot_use("m", name_c)},
      {grouped + "WITH c ORDER BY c RETURN c", ""},
      {"MATCH (n) RETURN count(n) AS c ORDER BY n.age", cannot_use("n", ", or order by a projected column (c)")},
      {"MATCH (n) RETURN n.age AS a, count(*) AS c HAVING c > 1", ""},
      {"MATCH (n) RETURN n.age AS a, count(*) AS c HAVING d > 1", "Undefined variable 'd'"},
      // UNION's right side starts from the initial scope.
      {"MATCH (a) RETURN a UNION RETURN a", "Undefined variable 'a'"},
      {"MATCH (a) RETURN a UNION MATCH (a) RETURN a", ""},
      // CALL { } sees only its imports and exports its RETURN names.
      {"MATCH (n) CALL { WITH n MATCH (n)-->(m) RETURN m } RETURN n, m", ""},
      {"MATCH (n) CALL { WITH x MATCH (x)-->(m) RETURN m } RETURN m", "Undefined variable 'x'"},
      {"MATCH (n), (o) CALL { WITH n MATCH (n)-->(m) RETURN o } RETURN m", "Undefined variable 'o'"},
      {"MATCH (n) CALL { MATCH (m) RETURN m.age AS age } RETURN n, age", ""},
      {"MATCH (n) CALL { RETURN n.age AS age } RETURN age", "Undefined variable 'n'"},
      {"MATCH (n) CALL { MATCH (m) RETURN m.age } RETURN m", "Undefined variable 'm'"},
      // FOREACH, comprehensions, quantifiers, reduce, EXISTS and COUNT keep their names inside.
      {"FOREACH (x IN [1, 2] | CREATE (:T {v: x}))", ""},
      {"FOREACH (x IN [1, 2] | CREATE (:T {v: x})) RETURN x", "Undefined variable 'x'"},
      {"FOREACH (x IN [1, 2] | CREATE (y:T {v: x})) RETURN y", "Undefined variable 'y'"},
      {"FOREACH (x IN y | CREATE (:T))", "Undefined variable 'y'"},
      {"WITH [1, 2] AS list RETURN [x IN list WHERE x > 0 | x * 2] AS doubled", ""},
      {"WITH [1, 2] AS list RETURN [x IN list WHERE x > 0 | x * 2] AS doubled, x", "Undefined variable 'x'"},
      {"WITH [1] AS l RETURN [x IN l WHERE y > 0]", "Undefined variable 'y'"},
      {"WITH [1] AS l RETURN all(x IN l WHERE x > 0), any(y IN l WHERE y > x)", "Undefined variable 'x'"},
      {"WITH [1] AS l RETURN reduce(acc = 0, x IN l | acc + x) AS s", ""},
      {"WITH [1] AS l RETURN reduce(acc = acc, x IN l | acc + x) AS s", "Undefined variable 'acc'"},
      {"MATCH (n) WHERE EXISTS { (n)-->(m) WHERE m.age > 1 } RETURN n", ""},
      {"MATCH (n) WHERE EXISTS { (n)-->(m) } RETURN m", "Undefined variable 'm'"},
      {"MATCH (n) RETURN COUNT { (n)-->(m) WHERE m.x = 1 } AS k", ""},
      {"MATCH (n) RETURN COUNT { (n)-->(m) } AS k, m", "Undefined variable 'm'"},
      {"MATCH (n) WHERE n:Person RETURN n", ""},
      {"MATCH (n) WHERE m:Person RETURN n", "Undefined variable 'm'"},
      {"MATCH (n) RETURN n {.name, friend: m.name}", "Undefined variable 'm'"},
      {"MATCH (n) RETURN CASE WHEN n.a > 1 THEN z ELSE 0 END", "Undefined variable 'z'"},
      {"MATCH (n) RETURN n.list[1..k]", "Undefined variable 'k'"},
      {"MATCH (n) RETURN n.age IN [1, k]", "Undefined variable 'k'"},
      // Writing clauses.
      {"CREATE (a:T)-[:R]->(b:T {v: a.v})", ""},
      {"CREATE (a:T {v: b.v})-[:R]->(b:T)", ""},
      {"CREATE (a:T {v: c.v})", "Undefined variable 'c'"},
      {"MERGE (a:T {v: 1}) ON CREATE SET a.x = 1 ON MATCH SET b.y = 2", "Undefined variable 'b'"},
      {"MATCH (n) SET n.x = m.y", "Undefined variable 'm'"},
      {"MATCH (n) SET n += {a: 1}, n:Tag", ""},
      {"MATCH (n) SET m:Tag", "Undefined variable 'm'"},
      {"MATCH (n) DELETE m", "Undefined variable 'm'"},
      {"MATCH (n) REMOVE n.x, m:Tag", "Undefined variable 'm'"},
      {"UNWIND [1, 2] AS x RETURN x", ""},
      {"UNWIND y AS x RETURN x", "Undefined variable 'y'"},
      {"LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS row RETURN row.a", ""},
      {"CALL db.labels() YIELD label RETURN label", ""},
      {"CALL db.labels() YIELD label AS l RETURN label", "Undefined variable 'label'"},
      {"MATCH (n) RETURN n SKIP k", "Undefined variable 'k'"},
  };
  // SCOPED_TRACE attaches the query text to a failure, and EXPECT_EQ lets the remaining cases run
  // after one has failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scope_failure(c.text), c.failure);
  }
}

// The same query is checked twice with a different starting scope, so the supplied name n is what
// decides the result.
TEST(ScopeValidation, InitialScopeIsVisible) {
  // Scope can be built from a list of names. With n in it, `RETURN n.age` passes without any
  // MATCH, as a name handed in by an enclosing query would.
  const Scope outer = {"n"};
  EXPECT_TRUE(validate_scope(parsed_query("RETURN n.age"), outer).has_value());
  // The counterpart: with nothing supplied, n is undefined.
  EXPECT_FALSE(validate_scope(parsed_query("RETURN n.age"), {}).has_value());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner::schema_check
