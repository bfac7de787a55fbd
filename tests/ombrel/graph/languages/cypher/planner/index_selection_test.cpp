/*
 * Checks how tests in a WHERE move into the node patterns of the MATCH before it, where they
 * become matchers. Queries are planned with the pushdown pass alone, or with the full set of
 * passes where the interplay counts, and then both sides are examined: the matchers the pattern
 * gained and the WHERE that is left. Both matter, since a test dropped from the WHERE without a
 * matcher would let wrong rows through. The last test covers where_subsumed_by_pattern, which
 * tells whether the pattern already enforces a whole WHERE.
 */
#include "ombrel/graph/languages/cypher/planner/index_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using datatypes::Value;
using testing::planned_with_only;
using testing::rendered_first_where;
using testing::rendered_node_matchers;
using testing::rendered_where_text;

// Runs just the first of the pass's two runs, on an empty graph, so that neither folding nor any
// other rewrite can change the outcome.
ast::CypherQuery pushed(const std::string& text, const QueryParams& params = {}) {
  return planned_with_only(text, {"push_where_into_match.1"}, params);
}

TEST(WherePushdown, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string matchers;  // the node matchers after the pass
    std::string where;     // the WHERE after the pass, as query text
  };
  // A key holds one matcher, so a later test on the same key stays in the WHERE unless it supplies
  // the missing bound: n.x >= 1 and n.x < 5 merge into one Range, n.x > 1 and n.x > 5 do not. If
  // every test was pushed, the WHERE keeps its full text; otherwise the pushed ones are removed
  // from it. Prefix, suffix and case-mapped tests are the exception: they gain a matcher and stay
  // in the WHERE too. Expected matchers list their keys in alphabetical order, not query order.
  const std::vector<Case> cases = {
      {"an equality pushed, the WHERE kept", "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n",
       R"(n {"name": Equals(String("Ann"))})", "n.name = 'Ann'"},
      {"only the prefix test stays",
       "MATCH (n) WHERE n.age > 30 AND n.name = 'Ann' AND n.city STARTS WITH 'Ber' RETURN n",
       R"(n {"age": GreaterThan(Int64(30)), "city": StartsWith("Ber"), "name": Equals(String("Ann"))})",
       "n.city STARTS WITH 'Ber'"},
      {"a second equality on one key stays", "MATCH (n) WHERE n.x = 1 AND n.x = 2 RETURN n",
       R"(n {"x": Equals(Int64(1))})", "n.x = 2"},
      {"a second bound on one side stays", "MATCH (n) WHERE n.x > 1 AND n.x > 5 RETURN n",
       R"(n {"x": GreaterThan(Int64(1))})", "n.x > 5"},
      {"bounds on both sides merge", "MATCH (n) WHERE n.x >= 1 AND n.x < 5 RETURN n",
       R"(n {"x": Range { lower: Int64(1), lower_inclusive: true, upper: Int64(5), upper_inclusive: false }})",
       "n.x >= 1 AND n.x < 5"},
      {"a property on the right is mirrored", "MATCH (n) WHERE 10 > n.x RETURN n", R"(n {"x": LessThan(Int64(10))})",
       "10 > n.x"},
      {"an equality after a bound is refused", "MATCH (n) WHERE n.x > 0 AND n.x = 1 RETURN n",
       R"(n {"x": GreaterThan(Int64(0))})", "n.x = 1"},
      {"a key the pattern tests already", "MATCH (n {x: 1}) WHERE n.x = 2 RETURN n", R"(n {"x": Equals(Int64(1))})",
       "n.x = 2"},
      {"a pattern key beside a pushed one", "MATCH (n {x: 1}) WHERE n.y = 2 AND n.x > 0 RETURN n",
       R"(n {"x": Equals(Int64(1)), "y": Equals(Int64(2))})", "n.x > 0"},
      {"a literal IN list", "MATCH (n) WHERE n.x IN [1, 2, 3] AND n.y <> 0 RETURN n",
       R"(n {"x": In(MembershipSet { values: [Int64(1), Int64(2), Int64(3)], has_null: false, index: None })})", "n.y <> 0"},
      {"an empty IN list", "MATCH (n) WHERE n.x IN [] RETURN n", R"(n {"x": In(MembershipSet { values: [], has_null: false, index: None })})", "n.x IN []"},
      {"an IN list with an expression stays", "MATCH (n), (m) WHERE n.x IN [1, m.y] RETURN n", "",
       "n.x IN [1, m.y]"},
      {"an absent parameter stays", "MATCH (n) WHERE n.name = $p RETURN n", "", "n.name = $p"},
      {"id(n)", "MATCH (n) WHERE id(n) = 7 RETURN n", R"(n {"id": Equals(Int64(7))})", "id(n) = 7"},
      {"a node of an earlier MATCH", "MATCH (a) MATCH (b) WHERE b.x = a.y RETURN b",
       R"(b {"x": EqualsNodeProp { var: "a", prop: "y" }})", "b.x = a.y"},
      {"the same, the other way round", "MATCH (a) MATCH (b) WHERE a.y = b.x RETURN b",
       R"(b {"x": EqualsNodeProp { var: "a", prop: "y" }})", "a.y = b.x"},
      {"two properties of one node stay", "MATCH (b) WHERE b.x = b.y RETURN b", "", "b.x = b.y"},
      {"a variable of an earlier WITH", "WITH 5 AS k MATCH (n) WHERE n.x = k RETURN n",
       R"(n {"x": EqualsVar("k")})", "n.x = k"},
      {"an OR is never entered", "MATCH (n) WHERE n.x = 1 OR n.y = 2 RETURN n", "", "n.x = 1 OR n.y = 2"},
      {"an OR of one key waits for folding", "MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n", "",
       "n.x = 1 OR n.x = 2"},
      {"a variable used twice: its first element", "MATCH (n)-->(m), (n)-->(o) WHERE n.x = 1 RETURN n",
       R"(n {"x": Equals(Int64(1))})", "n.x = 1"},
      {"OPTIONAL MATCH's own WHERE", "OPTIONAL MATCH (n) WHERE n.x = 1 AND n.y <> 2 RETURN n",
       R"(n {"x": Equals(Int64(1))})", "n.y <> 2"},
      {"not-equal, regex and NOT stay", "MATCH (n) WHERE n.x <> 1 AND n.y =~ 'a' AND NOT n.z = 1 RETURN n", "",
       "n.x <> 1 AND n.y =~ 'a' AND NOT n.z = 1"},
      {"an empty prefix stays unpushed", "MATCH (n) WHERE n.x STARTS WITH '' RETURN n", "", "n.x STARTS WITH ''"},
      {"a lowered text test", "MATCH (n) WHERE toLower(n.name) STARTS WITH 'ab' AND n.x = 1 RETURN n",
       R"(n {"name": CaseMappedText { mapping: "Lower", test: "StartsWith", text: "ab" }, "x": Equals(Int64(1))})",
       "toLower(n.name) STARTS WITH 'ab'"},
      {"an upper-cased one under its other name", "MATCH (n) WHERE toUpperCase(n.name) CONTAINS 'B' RETURN n",
       R"(n {"name": CaseMappedText { mapping: "Upper", test: "Contains", text: "B" }})",
       "toUpperCase(n.name) CONTAINS 'B'"},
      {"a mapped suffix from a parameter", "MATCH (n) WHERE toLower(n.name) ENDS WITH $q RETURN n",
       R"(n {"name": CaseMappedText { mapping: "Lower", test: "EndsWith", text: "z" }})",
       "toLower(n.name) ENDS WITH $q"},
      {"other functions and arities stay",
       "MATCH (n) WHERE trim(n.a) STARTS WITH 'x' AND toLower(n.b, 1) STARTS WITH 'x' AND toLower('X') "
       "STARTS WITH 'x' AND toLower(n.c) STARTS WITH '' RETURN n",
       "",
       "trim(n.a) STARTS WITH 'x' AND toLower(n.b, 1) STARTS WITH 'x' AND toLower('X') STARTS WITH 'x' AND "
       "toLower(n.c) STARTS WITH ''"},
      {"null is a value like any other", "MATCH (n) WHERE n.x = null AND n.y ENDS WITH 'z' RETURN n",
       R"(n {"x": Equals(Null), "y": EndsWith("z")})", "n.y ENDS WITH 'z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only $q has a value. $p is left unset on purpose, since one case expects a test with an
    // absent parameter to stay where it is.
    const ast::CypherQuery query = pushed(c.text, {{"q", Value::string("z")}});
    // Nodes without matchers are left out of the rendering, so an empty string means that nothing
    // was pushed.
    EXPECT_EQ(rendered_node_matchers(query), c.matchers);
    // The expected text goes through a renderer as well, so the comparison does not hang on how
    // the condition is spelled.
    EXPECT_EQ(rendered_first_where(query), rendered_where_text(c.where));
  }
}

TEST(WherePushdown, ParametersAreCopiedIntoThePattern) {
  struct Case {
    const char* name;
    QueryParams params;
    std::string matchers;
    std::vector<Value> where_set;  // the values the WHERE's InLiteralSet tests against
    bool where_rewritten;
  };
  // A text value that spells a list is read as one, so "[1, 2]" acts like the list itself. A value
  // that is no list, here 5, gives an empty set, which no x can be in. Without a value nothing is
  // pushed and the WHERE keeps its original form.
  const std::vector<Case> cases = {
      {"a list", {{"p", Value::list({Value::int64(1), Value::int64(2)})}}, R"(n {"x": In(MembershipSet { values: [Int64(1), Int64(2)], has_null: false, index: None })})",
       {Value::int64(1), Value::int64(2)}, true},
      {"a list written as text", {{"p", Value::string("[1, 2]")}}, R"(n {"x": In(MembershipSet { values: [Int64(1), Int64(2)], has_null: false, index: None })})",
       {Value::int64(1), Value::int64(2)}, true},
      {"not a list", {{"p", Value::int64(5)}}, R"(n {"x": In(MembershipSet { values: [], has_null: false, index: None })})", {}, true},
      {"absent", {}, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery query = pushed("MATCH (n) WHERE n.x IN $p RETURN n", c.params);
    EXPECT_EQ(rendered_node_matchers(query), c.matchers);
    // The WHERE is still the second clause because its single test was pushed, and a fully pushed
    // WHERE is kept.
    const auto& where = std::get<ast::WhereClause>(query.clauses[1].form).predicate;
    const auto* set = std::get_if<ast::Predicate::InLiteralSet>(&where.kind);
    // Compares presence with expectation, so it also passes when both are false; the absent case
    // relies on that, and the pointer therefore needs the check that follows.
    ASSERT_EQ(set != nullptr, c.where_rewritten);
    if (set != nullptr) {
      EXPECT_EQ(set->values.values, c.where_set);
    }
  }
  // A single value is copied in the same way: the matcher holds the string Ann and no longer
  // refers to $p.
  const ast::CypherQuery equal = pushed("MATCH (n) WHERE n.name = $p RETURN n", {{"p", Value::string("Ann")}});
  EXPECT_EQ(rendered_node_matchers(equal), R"(n {"name": Equals(String("Ann"))})");
}

TEST(WherePushdown, FoldedOrIsTakenUpBySecondRun) {
  const std::string text = "EXPLAIN MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n";
  const std::string in_matcher = R"(n {"x": In(MembershipSet { values: [Int64(1), Int64(2)], has_null: false, index: None })})";
  // Parses afresh for every run, because the optimizer changes the query it is given and a second
  // run on the same object would start from a rewritten one.
  auto run = [&](const DisabledPasses& disabled) {
    ast::CypherQuery query = testing::parsed_query(text);
    optimize_with_disabled(query, dir_graph::DirGraph(), {}, disabled);
    return query;
  };
  // Nothing is disabled, so the stages can build on each other: the OR over n.x is folded into an
  // IN list, and the second pushdown run then picks that up.
  const ast::CypherQuery all = run({});
  EXPECT_EQ(rendered_node_matchers(all), in_matcher);
  // The tags name the stages that changed the query, in order. The first pushdown run is absent
  // because it does not enter an OR and so had nothing to move.
  EXPECT_EQ(all.optimizer_tags, (std::vector<std::string>{"fold_or_to_in", "push_where_into_match.2"}));
  // Without the second run the folded IN list never reaches the pattern.
  EXPECT_EQ(rendered_node_matchers(run({"push_where_into_match.2"})), "");
  // The name without a suffix leaves the second run active, so the matcher is still there.
  EXPECT_EQ(rendered_node_matchers(run({"push_where_into_match"})), in_matcher);
}

// A WHERE clause after an OPTIONAL MATCH also drops the rows the OPTIONAL MATCH fills with
// null; a test moved into the pattern would keep them.
TEST(WherePushdown, WhereClauseAfterOptionalMatchStays) {
  ast::CypherQuery query = testing::parsed_query("MATCH (n) WHERE n.x = 1 AND n.y <> 2 RETURN n");
  // Written as text, a WHERE after OPTIONAL MATCH is treated as the clause's own and may be
  // pushed, as the table above shows. Changing the clause kind after parsing gives the separate
  // WHERE this test needs. The match is copied into the new clause before the assignment replaces
  // the old one.
  query.clauses[0].form = ast::OptionalMatchClause{std::get<ast::MatchClause>(query.clauses[0].form)};
  // The snapshot covers the complete clause list, so a change to the pattern or to the WHERE would
  // be noticed.
  const std::string before = ast::debug_string(query.clauses);
  optimize_with_disabled(query, dir_graph::DirGraph(), {}, testing::all_passes_but({"push_where_into_match.1"}));
  EXPECT_EQ(ast::debug_string(query.clauses), before);
}

TEST(WherePushdown, SpatialNamesStayInTheWhere) {
  dir_graph::DirGraph graph;
  graph.spatial_configs["City"].location = std::pair<std::string, std::string>{"lat", "lon"};
  // The name centre is configured for Area, not for City, but c.centre on a City still has to stay
  // in the WHERE below: a configured name holds back the pushdown whichever type it belongs to.
  graph.spatial_configs["Area"].points["centre"] = {"c_lat", "c_lon"};
  const QueryParams params = {{"p", Value::point(1.0, 2.0)}};
  const ast::CypherQuery query =
      planned_with_only("MATCH (c:City) WHERE c.location = $p AND c.name = 'x' AND c.centre = $p RETURN c",
                        {"push_where_into_match.1"}, params, graph);
  // The ordinary test on name moves out from between the two spatial ones, which keep their order
  // in the WHERE.
  EXPECT_EQ(rendered_node_matchers(query), R"(c {"name": Equals(String("x"))})");
  EXPECT_EQ(rendered_first_where(query), rendered_where_text("c.location = $p AND c.centre = $p"));
  // Uses the same graph, but neither configuration defines geometry, so the name is pushed like
  // any other property.
  const ast::CypherQuery plain = planned_with_only("MATCH (c:City) WHERE c.geometry = 'x' RETURN c",
                                                   {"push_where_into_match.1"}, params, graph);
  EXPECT_EQ(rendered_node_matchers(plain), R"(c {"geometry": Equals(String("x"))})")
      << "a name no configuration sets is an ordinary property";
}

TEST(WherePushdown, SubsumptionByPattern) {
  struct Case {
    const char* name;
    std::string text;
    bool subsumed;
  };
  // The first two cases are covered in full by matchers. One uncovered test, here n.y <> 2, makes
  // the answer false for the whole condition. A text test and a comparison with a variable from
  // WITH also answer false, although the pass does put matchers for them into the pattern.
  const std::vector<Case> cases = {
      {"the pushed equality", "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n", true},
      {"a merged range and an IN list", "MATCH (n) WHERE n.x >= 1 AND n.x < 5 AND n.y IN [1, 2] RETURN n", true},
      {"something stays", "MATCH (n) WHERE n.x = 1 AND n.y <> 2 RETURN n", false},
      {"a text test is never subsumed", "MATCH (n) WHERE n.x STARTS WITH 'a' RETURN n", false},
      {"a variable of an earlier WITH", "WITH 5 AS k MATCH (n) WHERE n.x = k RETURN n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery query = pushed(c.text, {{"q", Value::string("z")}});
    // A leading WITH moves the MATCH to the second place; the WHERE follows directly after it in
    // both layouts.
    const std::size_t match_at = std::holds_alternative<ast::WithClause>(query.clauses[0].form) ? 1 : 0;
    const auto& match = std::get<ast::MatchClause>(query.clauses[match_at].form);
    // Relies on the pass keeping a fully pushed WHERE; if it removed the clause, this std::get
    // would have nothing to read in the cases expected to be subsumed.
    const auto& where = std::get<ast::WhereClause>(query.clauses[match_at + 1].form);
    EXPECT_EQ(where_subsumed_by_pattern(where.predicate, match.patterns, {}), c.subsumed);
  }
  // No pass runs on these last two queries, so the answer depends on the pattern as written. A
  // matcher on the same key is not enough: x is 2 in the pattern and 1 in the WHERE, so the WHERE
  // still has to be tested.
  const ast::CypherQuery written = testing::parsed_query("MATCH (n {x: 2}) WHERE n.x = 1 RETURN n");
  EXPECT_FALSE(where_subsumed_by_pattern(std::get<ast::WhereClause>(written.clauses[1].form).predicate,
                                         std::get<ast::MatchClause>(written.clauses[0].form).patterns, {}))
      << "a different value in the pattern";
  // With equal values the WHERE adds nothing, even though the pattern's test was written by hand
  // and not pushed there.
  const ast::CypherQuery same = testing::parsed_query("MATCH (n {x: 1}) WHERE n.x = 1 RETURN n");
  EXPECT_TRUE(where_subsumed_by_pattern(std::get<ast::WhereClause>(same.clauses[1].form).predicate,
                                        std::get<ast::MatchClause>(same.clauses[0].form).patterns, {}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
