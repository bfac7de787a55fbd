/*
 * Checks the pass that folds OR-ed equalities on one property into an IN list, together with the
 * tree walkers that split disjunctions and collect variable names. Folding cases compare the
 * rewritten tree with the parse of a hand-written query, while walker cases compare name lists for
 * one clause picked by index. Two further tests cover long OR chains on a small stack and the
 * imported names that a subquery's pattern uses.
 */
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/planner/node_anchor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

// Sorting makes the comparison independent of the set's iteration order, so the tables below list
// their names alphabetically.
std::vector<std::string> sorted_names(const NameSet& names) {
  std::vector<std::string> list(names.begin(), names.end());
  std::ranges::sort(list);
  return list;
}

// The rendered clause list of `text` after the folding pass.
std::string folded(const std::string& text) {
  ast::CypherQuery query = testing::parsed_query(text);
  const dir_graph::DirGraph graph;
  // No parameter is bound, so a case such as n.x = $a shows that folding works from the parameter
  // reference and needs no value.
  const QueryParams params;
  // The pass changes the query in place, which is why the rendering on the next line shows its
  // result.
  pass_fold_or_to_in(query, PlannerContext{graph, params, DisabledPasses{}});
  return ast::debug_string(query.clauses);
}

// Equalities between a property and a value are grouped by variable and property, and a group of
// two or more becomes an IN. For n.a = 1 OR n.b = 2 OR n.a = 3 the groups are a with 1 and 3, then
// b with 2, giving n.a IN [1, 3] OR n.b = 2. Groups come before the other disjuncts, and a lone
// equality is still turned to put the property first.
TEST(Walkers, Table) {
  struct Case {
    const char* name;
    std::string where;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"three equalities on one property", "n.x = 1 OR n.x = 2 OR n.x = 3", "n.x IN [1, 2, 3]"},
      {"orientation normalised, equalities first", "1 = n.x OR n.y > 3", "n.x = 1 OR n.y > 3"},
      {"an equality after another disjunct moves first", "n.y > 3 OR n.x = 1 OR n.x = 2",
       "n.x IN [1, 2] OR n.y > 3"},
      {"a parameter and a text in one list", "n.x = $a OR n.x = 'b'", "n.x IN [$a, 'b']"},
      {"comparisons of two properties stay", "n.x = m.y OR n.x = m.z", "n.x = m.y OR n.x = m.z"},
      {"different variables stay apart", "n.x = 1 OR m.x = 2", "n.x = 1 OR m.x = 2"},
      {"groups in order of first appearance", "n.a = 1 OR n.b = 2 OR n.a = 3", "n.a IN [1, 3] OR n.b = 2"},
      {"repeated values are kept", "n.x = 1 OR n.x = 1", "n.x IN [1, 1]"},
      {"booleans and null are values", "n.x = true OR n.x = null OR n.x = 2.5", "n.x IN [true, null, 2.5]"},
      {"a written list is an expression, not a literal", "n.x = [1] OR n.x = [2]", "n.x = [1] OR n.x = [2]"},
      {"inside AND", "(n.x = 1 OR n.x = 2) AND n.y = 3", "n.x IN [1, 2] AND n.y = 3"},
      {"inside NOT", "NOT (n.x = 1 OR n.x = 2)", "NOT n.x IN [1, 2]"},
      {"inside an AND among the other disjuncts", "n.x = 1 OR (n.y = 2 OR n.y = 3) AND n.z = 4",
       "n.x = 1 OR n.y IN [2, 3] AND n.z = 4"},
      {"XOR is not entered", "n.x = 1 XOR n.x = 2", "n.x = 1 XOR n.x = 2"},
      {"a chain without equalities keeps its nesting", "n.x > 1 OR n.y > 2 OR n.z > 3",
       "n.x > 1 OR n.y > 2 OR n.z > 3"},
      {"an inequality is no equality", "n.x <> 1 OR n.x <> 2", "n.x <> 1 OR n.x <> 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected side is parsed but not folded, so a folded IN has to render the same as one
    // written by hand. Both sides get the same wrapper, which binds n and m for the cases that use
    // either.
    const std::string expected = ast::debug_string(testing::parsed_query("MATCH (n), (m) WHERE " + c.expected + " RETURN n").clauses);
    EXPECT_EQ(folded("MATCH (n), (m) WHERE " + c.where + " RETURN n"), expected);
  }
}

// A WHERE that belongs to a WITH and the query after a UNION come back unchanged, so the pass does
// not descend into every place that holds a predicate.
TEST(Walkers, FoldingReachesOnlyMatchAndWhereClauses) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an OPTIONAL MATCH's own WHERE", "OPTIONAL MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n",
       "OPTIONAL MATCH (n) WHERE n.x IN [1, 2] RETURN n"},
      {"a WITH's WHERE", "MATCH (n) WITH n WHERE n.x = 1 OR n.x = 2 RETURN n",
       "MATCH (n) WITH n WHERE n.x = 1 OR n.x = 2 RETURN n"},
      {"a nested query", "MATCH (n) RETURN n UNION MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n",
       "MATCH (n) RETURN n UNION MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folded(c.text), ast::debug_string(testing::parsed_query(c.expected).clauses));
  }
}

TEST(Walkers, OrEqualitiesAreFlattenedInSourceOrder) {
  // The parentheses nest one OR inside another, and $p = n.c has its property on the right, so the
  // test covers both flattening and turning round. n.d = n.e compares two properties and therefore
  // counts as an ordinary disjunct.
  const ast::CypherQuery query = testing::parsed_query("MATCH (n) WHERE n.a = 1 OR (n.b > 2 OR $p = n.c) OR n.d = n.e RETURN n");
  // Clause 0 is the MATCH; the WHERE after a plain MATCH is a clause of its own at index 1.
  const auto& where = std::get<ast::WhereClause>(query.clauses.at(1).form);
  std::vector<OrEquality> equalities;
  std::vector<ast::Predicate> others;
  collect_or_equalities(where.predicate, equalities, others);
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(equalities.size(), 2u);
  EXPECT_EQ(equalities[0].property, "a");
  EXPECT_EQ(equalities[1].property, "c");
  // The value kept for $p = n.c is the parameter node itself, not something looked up.
  EXPECT_EQ(ast::debug_string(equalities[1].value), ast::debug_string(ast::Expression{ast::Expression::Parameter{"p"}}));
  ASSERT_EQ(others.size(), 2u);
  // A predicate is parsed as part of a whole query and then taken out of its WHERE clause, so that
  // it can be compared with a bare predicate.
  const auto rendered = [](const char* where_text) {
    return ast::debug_string(std::get<ast::WhereClause>(testing::parsed_query(std::string("MATCH (n) WHERE ") + where_text + " RETURN n")
                                                            .clauses.at(1)
                                                            .form)
                                 .predicate);
  };
  EXPECT_EQ(ast::debug_string(others[0]), rendered("n.b > 2"));
  EXPECT_EQ(ast::debug_string(others[1]), rendered("n.d = n.e"));
}

// The names the walker gives for clause `index` of `text`.
std::vector<std::string> clause_names(const std::string& text, std::size_t index, bool introduced) {
  const ast::CypherQuery query = testing::parsed_query(text);
  NameSet names;
  // A wrong index in a table yields this marker, so the case fails with a readable mismatch
  // instead of reading past the end.
  if (query.clauses.size() <= index) return {"<no clause>"};
  if (introduced) {
    collect_introduced_variables(query.clauses[index], names);
  } else {
    collect_clause_variables(query.clauses[index], names);
  }
  return sorted_names(names);
}

using Names = std::vector<std::string>;

// Covers the names a clause makes available to later ones. A top-level RETURN n.name without an
// alias adds none, whereas a CALL body's RETURN adds the column b.name under its written text. The
// variable a that the CALL body imports is not reported, since it came from outside.
TEST(Walkers, IntroducedVariables) {
  struct Case {
    std::string text;
    // A zero-based index into the top-level clause list.
    std::size_t clause;
    Names names;
  };
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n.name", 1, {}},
      {"MATCH (n) RETURN n.name AS name", 1, {"name"}},
      {"MATCH (n) RETURN n", 1, {"n"}},
      {"MATCH (n) WITH n, n.x AS x, n.y RETURN x", 1, {"n", "x"}},
      {"MATCH p = (a)-[r]->(b), (c) RETURN p", 0, {"a", "b", "c", "p", "r"}},
      {"OPTIONAL MATCH (a)-[r]->() RETURN a", 0, {"a", "r"}},
      {"UNWIND [1, 2] AS x RETURN x", 0, {"x"}},
      {"LOAD CSV FROM 'file:///f.csv' AS row RETURN row", 0, {"row"}},
      {"MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN b, b.name, a.x AS ax } RETURN b", 1, {"ax", "b", "b.name"}},
      {"CALL db.labels() YIELD label RETURN label", 0, {}},
      {"MATCH (n) WHERE n.x = 1 RETURN n", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clause_names(c.text, c.clause, true), c.names);
  }
}

// Covers the names a clause mentions, which is not the same as the names it introduces. Aliases
// made by RETURN, WITH and UNWIND are left out, but the LOAD CSV row, the FOREACH variable and the
// local variables of comprehensions and reduce are included. CREATE and SET yield an empty list
// even when their expressions name variables, so a caller cannot take an empty result as proof
// that a clause reads nothing.
TEST(Walkers, ClauseVariables) {
  struct Case {
    std::string text;
    // ORDER BY, SKIP and LIMIT count as separate clauses: in MATCH (n) RETURN n SKIP s LIMIT l the
    // SKIP is 2 and the LIMIT is 3. An OPTIONAL MATCH keeps its WHERE inside itself, so both share
    // one index.
    std::size_t clause;
    Names names;
  };
  const std::vector<Case> cases = {
      {"MATCH p = (a)-[r]->(b {k: c, j: d.p}) RETURN p", 0, {"a", "b", "c", "d", "p", "r"}},
      {"MATCH (a {k: 1, j: $v}) RETURN a", 0, {"a"}},
      {"OPTIONAL MATCH (a) WHERE a.x = z RETURN a", 0, {"a", "z"}},
      {"MATCH (n) WHERE n:Track AND m.x > 1 RETURN n", 1, {"m", "n"}},
      {"MATCH (n) RETURN n.x AS y, count(m) AS c", 1, {"m", "n"}},
      {"MATCH (n) WITH n.x AS y WHERE z > 1 RETURN y", 1, {"n", "z"}},
      {"MATCH (n) RETURN n ORDER BY n.x, k", 2, {"k", "n"}},
      {"MATCH (n) RETURN n SKIP s LIMIT l", 2, {"s"}},
      {"MATCH (n) RETURN n SKIP s LIMIT l", 3, {"l"}},
      {"UNWIND xs AS x RETURN x", 0, {"xs"}},
      {"LOAD CSV FROM src AS row RETURN row", 0, {"row", "src"}},
      {"FOREACH (i IN items | CREATE (m {v: i}))", 0, {"i", "items"}},
      {"MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN b } RETURN b", 1, {"a", "b"}},
      {"MATCH (a) RETURN a UNION MATCH (z)-[e]->() RETURN z", 2, {"e", "z"}},
      {"CREATE (n:T {v: x})", 0, {}},
      {"MATCH (n) SET n.x = y", 1, {}},
      {"RETURN [x IN xs WHERE x > y | x + z] AS out", 0, {"x", "xs", "y", "z"}},
      {"RETURN reduce(acc = 0, v IN vs | acc + v + w) AS out", 0, {"acc", "v", "vs", "w"}},
      {"RETURN n{.a, .*, k: m.b} AS out", 0, {"m", "n"}},
      {"RETURN CASE a WHEN b THEN c ELSE d END AS out", 0, {"a", "b", "c", "d"}},
      {"RETURN CASE WHEN a > 1 THEN b END AS out", 0, {"a", "b"}},
      {"RETURN any(q IN qs WHERE q > t) AS out", 0, {"q", "qs", "t"}},
      {"RETURN {k: a, j: [b, c[i]], s: d[1..e]} AS out", 0, {"a", "b", "c", "d", "e", "i"}},
      {"RETURN -a + f(b, $p) - (c IS NULL) * (d IS NOT NULL) AS out", 0, {"a", "b", "c", "d"}},
      {"RETURN COUNT { (g)-->(h) WHERE g.x > k } AS out", 0, {"g", "h", "k"}},
      {"MATCH (n) WHERE exists((n)-[:R]->(o)) AND n.s STARTS WITH t AND n.v IN vs RETURN n", 1, {"n", "o", "t", "vs"}},
      {"MATCH (n) WHERE n.x IN [a, b] AND NOT n.y IS NULL RETURN n", 1, {"a", "b", "n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " clause " + std::to_string(c.clause));
    EXPECT_EQ(clause_names(c.text, c.clause, false), c.names);
  }
}

TEST(Walkers, LongChainsAreFoldedAndWalkedOnASmallStack) {
  std::string chain = "n.x = 0";
  for (int i = 1; i < 400; ++i) {
    // AND binds tighter than OR, so each round adds one disjunct. The n.x equality inside it must
    // not join the IN group, because it holds only together with its n.y test.
    chain += " OR n.x = " + std::to_string(i) + " AND n.y" + std::to_string(i) + " > 0";
  }
  chain += " OR n.x = 1 OR n.x = 2";
  // Parsing happens before the switch to the small stack, so the limit applies to folding and
  // walking alone.
  const ast::CypherQuery query = testing::parsed_query("MATCH (n) WHERE " + chain + " RETURN n");
  std::size_t others = 0;
  std::size_t names = 0;
  bool has_in = false;
  ast::testing::run_on_small_stack([&] {
    const auto& where = std::get<ast::WhereClause>(query.clauses.at(1).form);
    // The folded predicate is a separate value; the query keeps its long original chain, which the
    // name walker further down then has to cover.
    const ast::Predicate folded = fold_or_to_in_pred(where.predicate);
    std::vector<OrEquality> equalities;
    std::vector<ast::Predicate> rest;
    collect_or_equalities(folded, equalities, rest);
    others = rest.size();
    // The IN has to be the direct left child of the topmost OR, so the rebuilt chain carries its
    // remaining disjuncts on the right.
    has_in = std::holds_alternative<ast::Predicate::Or>(folded.kind) &&
             std::holds_alternative<ast::Predicate::In>(std::get<ast::Predicate::Or>(folded.kind).left->kind);
    NameSet found;
    collect_clause_variables(query.clauses.at(1), found);
    names = found.size();
  });
  EXPECT_TRUE(has_in) << "n.x = 0, 1 and 2 form the leading IN";
  // The loop runs from 1 to 399 and adds 399 ANDs; with the single IN that makes 400. The IN lands
  // among the others because it is no longer an equality.
  EXPECT_EQ(others, 400u) << "the IN, then every AND as a disjunct of its own";
  EXPECT_EQ(names, 1u);
}

// The result holds those of the given names that the body's MATCH pattern uses. Its order does not
// follow the argument: r, a and a, r both give a, r. A name the body lacks, such as c, is dropped,
// and b counts although this CALL does not import it, because the function goes by the names
// passed in.
TEST(Walkers, ImportPatternAnchors) {
  const ast::CypherQuery query =
      testing::parsed_query("MATCH (a)-[r]->(x) WITH a, r CALL { WITH a, r MATCH (a)-[r]->(b) RETURN b } RETURN b");
  const auto& call = std::get<ast::CallSubquery>(query.clauses.at(2).form);
  // A reference into the parsed query, so the query has to stay alive while the cases run.
  const std::vector<ast::Clause>& body = call.body->clauses;
  struct Case {
    Names imports;
    Names used;
  };
  const std::vector<Case> cases = {
      {{"a", "r"}, {"a", "r"}},
      {{"r", "a"}, {"a", "r"}},
      {{"c"}, {}},
      {{}, {}},
      {{"b", "a"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.imports));
    EXPECT_EQ(import_pattern_anchors(body, c.imports), c.used);
  }
  // A body without clauses has no pattern, so no name qualifies.
  EXPECT_EQ(import_pattern_anchors({}, Names{"a"}), Names{});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
