/*
 * Checks the cost estimates for predicates and the reordering built on them, where the cheaper
 * side of an AND or OR moves to the left. Reordering is tested by planning a query with that pass
 * alone and comparing the rendered WHERE with that of the expected text. Costs are compared as
 * exact sums, so a change to a single weight shows up even if no order changes.
 */
#include "ombrel/graph/languages/cypher/planner/cost_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using datatypes::Value;

// The WHERE predicate of `MATCH (n), (m) WHERE where RETURN n`.
ast::Predicate where_of(const std::string& where) {
  // Both nodes come from one MATCH, which makes the WHERE the second clause. The predicate is
  // returned by value and does not depend on the local query.
  const ast::CypherQuery query = testing::parsed_query("MATCH (n), (m) WHERE " + where + " RETURN n");
  return std::get<ast::WhereClause>(query.clauses.at(1).form).predicate;
}

TEST(CostModel, Table) {
  struct Case {
    const char* name;
    std::string where;
    std::string expected;  // "" when the order stays
  };
  // Swaps happen within each AND or OR pair, never across XOR, whose sides are still ordered
  // inside. The chain parses as (A AND B) AND C: the STARTS WITH first moves behind B, then C,
  // cheaper than that pair, moves to the front. In the last row toFloat costs 2 + 2 + 1 + 1 = 6,
  // less than the 4 + 4 of the two comparisons.
  const std::vector<Case> cases = {
      {"a comparison before STARTS WITH", "n.name STARTS WITH 'a' AND n.age > 3",
       "n.age > 3 AND n.name STARTS WITH 'a'"},
      {"equal costs keep the written order", "n.x = 1 AND m.y = 2", ""},
      {"a comparison before EXISTS", "EXISTS { (n)-->(m) } OR n.x = 1", "n.x = 1 OR EXISTS { (n)-->(m) }"},
      {"a short IN list before a vector score", "vector_score(n.v, $q) > 0.5 AND n.x IN [1, 2]",
       "n.x IN [1, 2] AND vector_score(n.v, $q) > 0.5"},
      {"XOR keeps its order", "n.name STARTS WITH 'a' XOR n.x = 1", ""},
      {"the pair inside NOT", "NOT (n.name STARTS WITH 'a' AND n.x = 1)", "NOT (n.x = 1 AND n.name STARTS WITH 'a')"},
      {"the sides of XOR are reordered inside", "(n.s ENDS WITH 'a' OR n.x = 1) XOR n.y = 2",
       "(n.x = 1 OR n.s ENDS WITH 'a') XOR n.y = 2"},
      {"a chain orders pair by pair", "n.a STARTS WITH 'x' AND n.b = 1 AND n.c = 2",
       "n.c = 2 AND (n.b = 1 AND n.a STARTS WITH 'x')"},
      {"a function of the cheap table, named as stored", "(n.a = 1 AND n.b = 2) AND toFloat(n.x) > 1",
       "toFloat(n.x) > 1 AND (n.a = 1 AND n.b = 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery query = testing::planned_with_only(
        "MATCH (n), (m) WHERE " + c.where + " RETURN n", {"reorder_predicates_by_cost"});
    EXPECT_EQ(testing::rendered_first_where(query),
              testing::rendered_where_text(c.expected.empty() ? c.where : c.expected));
  }
}

TEST(CostModel, Weights) {
  struct Case {
    std::string where;
    std::uint32_t cost;
  };
  // Costs add up over the whole tree. In the last row the distance comparison is 10 for the
  // function, 4 for two property reads, 1 for the literal and 1 for the comparison, so 16; the dot
  // product gives 46 in the same way, and the AND adds nothing.
  const std::vector<Case> cases = {
      {"n.age > 3", 4},
      {"vector_score(n.v, $q) > 0.5", 205},
      {"n.x IN [1, 2]", 5},
      {"n.x IS NULL", 2},
      {"n.x IN m.xs", 10},
      {"n:Person", 1},
      {"NOT n.x = 1", 5},
      {"toFloat(n.x) + 1 > -n.y", 2 + 2 + 1 + 1 + 3 + 1},
      {"CASE WHEN n.x > 1 THEN n.y ELSE 0 END = [1, 2]", (2 + 2 + 1) + 3 + 1},
      {"n.xs[0] = n.y + 1", 4 + 4 + 1},
      {"split(n.s, ',') = 1", 5 + 2 + 1 + 1 + 1},
      {"distance(n.p, m.p) < 1 AND dot(n.v, m.v) > 0", (10 + 4 + 1 + 1) + (40 + 4 + 1 + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(estimate_predicate_cost(where_of(c.where)), c.cost);
  }
}

TEST(CostModel, LiteralSetsOfSixteenAndSeventeen) {
  const auto set_of = [](int size) {
    std::vector<Value> values;
    // The values all differ, so the set has as many members as the size asks for.
    for (int i = 0; i < size; ++i) values.push_back(Value::int64(i));
    return ast::Predicate{ast::Predicate::InLiteralSet{ast::Expression{ast::Expression::Variable{"n"}},
                                                       datatypes::MembershipSet(std::move(values))}};
  };
  // Sixteen members is the last size at the lower weight; the seventeenth adds one.
  EXPECT_EQ(estimate_predicate_cost(set_of(16)), 2u);
  EXPECT_EQ(estimate_predicate_cost(set_of(17)), 3u);
}

TEST(CostModel, OnlyMatchAndWhereClausesAreReordered) {
  const std::string with_where = "MATCH (n) WITH n WHERE n.name STARTS WITH 'a' AND n.x = 1 RETURN n";
  // The same conditions are swapped below under OPTIONAL MATCH, so it is the WITH that protects
  // the order here.
  EXPECT_EQ(ast::debug_string(testing::planned_with_only(with_where, {"reorder_predicates_by_cost"}).clauses),
            ast::debug_string(testing::parsed_query(with_where).clauses));
  const ast::CypherQuery optional = testing::planned_with_only(
      "OPTIONAL MATCH (n) WHERE n.name STARTS WITH 'a' AND n.x = 1 RETURN n", {"reorder_predicates_by_cost"});
  EXPECT_EQ(testing::rendered_first_where(optional),
            testing::rendered_where_text("n.x = 1 AND n.name STARTS WITH 'a'"));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
