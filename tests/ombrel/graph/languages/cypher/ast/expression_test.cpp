/*
 * Checks the Cypher syntax tree with trees built by hand, without going through the parser. The
 * first test compares the rendered text exactly, and the later copy tests use that rendering as
 * their measure of equality: two trees count as the same when their debug strings match. The
 * aggregate tests go from the bare name check to the walk over expressions, then to the separate
 * search for aggregates inside CASE tests. The last two tests build trees thousands of levels deep
 * and use them on a thread with a small stack, where plain recursion would run out of room.
 */
#include "ombrel/graph/languages/cypher/ast/expression.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"

namespace ombrel::graph::languages::cypher::ast {
namespace {

using namespace testing;  // NOLINT: test builders

// Compares whole strings, so a change of field order, spacing or quoting in debug_string fails
// here. Between them the rows cover both states of an optional field: the slice has no start and
// prints None, while its end prints Some(Literal(Int64(2))).
TEST(CypherExpression, DebugFormsAreFixed) {
  E::Case simple_case{var("x"), {}, std::nullopt};
  simple_case.when_clauses.emplace_back(CaseCondition{int_lit(1)}, lit(Value::string("one")));
  simple_case.when_clauses.emplace_back(CaseCondition{int_lit(2)}, lit(Value::string("two")));
  // Starts without a filter; the assignment below adds one, so this row shows a WHERE as Some(...)
  // while the EXISTS row shows None.
  E::CountSubquery count_subquery{{node_pattern("a"), node_pattern("b")}, {0, 0, 1}, std::nullopt};
  count_subquery.where_clause = compare(prop("a", "x"), ComparisonOp::LessThan, int_lit(3));

  struct Case {
    const char* name;
    std::string rendered;
    std::string expected;
  };
  const Case cases[] = {
      {"comparison", debug_string(compare(prop("n", "age"), ComparisonOp::GreaterThan, int_lit(30))),
       "Comparison { left: PropertyAccess { variable: \"n\", property: \"age\" }, operator: GreaterThan, "
       "right: Literal(Int64(30)) }"},
      {"map literal", debug_string(Expression{E::MapLiteral{{{"a", int_lit(1)}}}}),
       "MapLiteral([(\"a\", Literal(Int64(1)))])"},
      {"slice", debug_string(Expression{E::ListSlice{var("e"), std::nullopt, int_lit(2)}}),
       "ListSlice { expr: Variable(\"e\"), start: None, end: Some(Literal(Int64(2))) }"},
      {"binary", debug_string(Expression{E::Add{var("a"), int_lit(1)}}), "Add(Variable(\"a\"), Literal(Int64(1)))"},
      {"simple case", debug_string(Expression{simple_case}),
       "Case { operand: Some(Variable(\"x\")), when_clauses: [(Expression(Literal(Int64(1))), "
       "Literal(String(\"one\"))), (Expression(Literal(Int64(2))), Literal(String(\"two\")))], else_expr: None }"},
      {"exists", debug_string(Predicate{P::Exists{{node_pattern("n")}, {0}, std::nullopt}}),
       "Exists { patterns: [" + core::pattern_matching::debug_string(node_pattern("n")) +
           "], pattern_groups: [0], where_clause: None }"},
      {"count subquery", debug_string(Expression{count_subquery}),
       "CountSubquery { patterns: [" + core::pattern_matching::debug_string(node_pattern("a")) + ", " +
           core::pattern_matching::debug_string(node_pattern("b")) +
           "], pattern_groups: [0, 0, 1], where_clause: Some(Comparison { left: PropertyAccess { variable: "
           "\"a\", property: \"x\" }, operator: LessThan, right: Literal(Int64(3)) }) }"},
      {"escapes", debug_string(var("a\"b\\c\nd\te\x01")), "Variable(\"a\\\"b\\\\c\\nd\\te\\u{1}\")"},
      {"not and star", debug_string(Predicate{P::Not{compare(call("count", {star()}), ComparisonOp::NotEquals, int_lit(0))}}),
       "Not(Comparison { left: FunctionCall { name: \"count\", args: [Star], distinct: false }, operator: "
       "NotEquals, right: Literal(Int64(0)) })"},
      {"predicate expr", debug_string(as_expr(Predicate{P::LabelCheck{"n", "$l", "l"}})),
       "PredicateExpr(LabelCheck { variable: \"n\", label: \"$l\", label_param: Some(\"l\") })"},
      {"projection", debug_string(Expression{E::MapProjection{"n", {{MapProjectionItem::Property{"name"}}, {MapProjectionItem::AllProperties{}}, {MapProjectionItem::Alias{"c", star()}}}}}),
       "MapProjection { variable: \"n\", items: [Property(\"name\"), AllProperties, Alias { key: \"c\", expr: Star }] }"},
      {"window", debug_string(Expression{E::WindowFunction{"rank", {var("g")}, {OrderItem{var("x"), false, NullsPlacement::First}}}}),
       "WindowFunction { name: \"rank\", partition_by: [Variable(\"g\")], order_by: [OrderItem { expression: "
       "Variable(\"x\"), ascending: false, nulls: Some(First) }] }"},
      {"literal set", debug_string(Predicate{P::InLiteralSet{var("x"), datatypes::MembershipSet({Value::int64(1)})}}),
       "InLiteralSet { expr: Variable(\"x\"), values: " + datatypes::MembershipSet({Value::int64(1)}).debug() + " }"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all the rows that differ; the
  // trace supplies the row name, since they all fail on the same line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rendered, c.expected);
  }
}

// The match is exact and case-sensitive: "count" is accepted while "COUNT" and "Count" are not.
// Near misses such as "stddev" beside "std", or "percentile" beside "percentile_cont", must fail
// too, which rules out prefix matching.
TEST(CypherExpression, AggregateFunctionNames) {
  for (const char* name : {"stddev", "var_pop", "percentile", "COUNT", "Count", ""}) {
    EXPECT_FALSE(is_aggregate_function_name(name)) << name;
  }
  for (const char* name : {"count", "collect", "var_samp", "percentile_cont", "percentile_disc", "std", "mode"}) {
    EXPECT_TRUE(is_aggregate_function_name(name)) << name;
  }
}

// Fixes which children the aggregate walk enters. It looks through arithmetic, call arguments,
// comparisons, list and map literals, projection aliases and CASE results, but not through IS
// NULL, NOT, CASE conditions, the list of a reduce or the filter of a comprehension. A false
// therefore does not mean that the tree holds no aggregate.
TEST(CypherExpression, AggregateExpressionsFollowGroupingChildren) {
  const auto count_x = [] { return call("count", {var("x")}); };
  const auto count_gt_1 = [&] { return compare(count_x(), ComparisonOp::GreaterThan, int_lit(1)); };
  E::Case case_when{std::nullopt, {}, std::nullopt};
  case_when.when_clauses.emplace_back(CaseCondition{count_gt_1()}, int_lit(1));
  // Has the same aggregating condition as case_when and differs only in its ELSE. That pair shows
  // that the result branch decides: case_when gives false, case_result gives true.
  E::Case case_result{std::nullopt, {}, count_x()};
  case_result.when_clauses.emplace_back(CaseCondition{count_gt_1()}, int_lit(1));
  // The collect call sits in the list being reduced, while the start value and the step hold no
  // aggregate, so the expected false shows that the list is not entered.
  E::Reduce reduce{"s", int_lit(0), "v", call("collect", {var("x")}), Expression{E::Add{var("s"), var("v")}}};
  E::WindowFunction rank{"rank", {}, {OrderItem{var("x"), true, std::nullopt}}};
  E::ListComprehension comprehension{"y", var("ys"), count_gt_1(), std::nullopt};

  struct Case {
    const char* name;
    Expression expr;
    bool aggregate;
  };
  const Case cases[] = {
      {"count(*)", call("count", {star()}), true},
      {"coalesce(max(a), 0)", call("coalesce", {call("max", {var("a")}), int_lit(0)}), true},
      {"1 + count(x)", {E::Add{int_lit(1), count_x()}}, true},
      {"n{.name, c: count(*)}",
       {E::MapProjection{"n", {{MapProjectionItem::Property{"name"}}, {MapProjectionItem::Alias{"c", call("count", {star()})}}}}},
       true},
      {"count(x) > 1", as_expr(count_gt_1()), true},
      {"[sum(a), 1]", {E::ListLiteral{{call("sum", {var("a")}), int_lit(1)}}}, true},
      {"{total: sum(a)}", {E::MapLiteral{{{"total", call("sum", {var("a")})}}}}, true},
      {"CASE ... ELSE count(x)", {case_result}, true},
      {"count(x) IN [1]", as_expr(Predicate{P::In{int_lit(1), {count_x()}}}), true},
      {"count(x) IS NULL", {E::IsNull{count_x()}}, false},
      {"CASE WHEN count(x) > 1 THEN 1 END", {case_when}, false},
      {"NOT count(x) > 1", as_expr(Predicate{P::Not{count_gt_1()}}), false},
      {"reduce over collect(x)", {reduce}, false},
      {"rank() OVER (ORDER BY x)", {rank}, false},
      {"comprehension filter", {comprehension}, false},
      {"plain call", call("toupper", {var("x")}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_aggregate_expression(c.expr), c.aggregate);
  }
}

// A CASE whose operand or condition aggregates is found wherever the grouping walk reaches it,
// and only there; an aggregate among its results is not such a test.
TEST(CypherExpression, AggregatesInCaseTestsAreFoundAlongGroupingChildren) {
  const auto count_x = [] { return call("count", {var("x")}); };
  E::Case case_when{std::nullopt, {}, std::nullopt};
  case_when.when_clauses.emplace_back(CaseCondition{compare(count_x(), ComparisonOp::GreaterThan, int_lit(1))},
                                      int_lit(1));
  // The count is the operand here and the WHEN value is a plain literal, so a search that looked
  // only at conditions would miss it.
  E::Case case_operand{count_x(), {}, std::nullopt};
  case_operand.when_clauses.emplace_back(CaseCondition{int_lit(2)}, int_lit(1));
  // Both THEN and ELSE count, but the condition is just x > 1, so the search must report nothing
  // even though the expression aggregates.
  E::Case case_result{std::nullopt, {}, count_x()};
  case_result.when_clauses.emplace_back(CaseCondition{compare(var("x"), ComparisonOp::GreaterThan, int_lit(1))},
                                        count_x());
  // Puts the CASE that is found on its own inside a comprehension's filter. The walk does not
  // enter filters, so the same CASE goes unfound there.
  E::ListComprehension filtered{"y", var("ys"), compare(Expression{case_when}, ComparisonOp::Equals, int_lit(1)),
                                std::nullopt};
  struct Case {
    const char* name;
    Expression expr;
    bool found;
  };
  // The list and addition rows wrap the two CASE forms to show that the search descends through
  // grouping children. The bare count(x) > 1 row aggregates but has no CASE, so it gives false.
  const Case cases[] = {
      {"CASE WHEN count(x) > 1 THEN 1 END", {case_when}, true},
      {"CASE count(x) WHEN 2 THEN 1 END", {case_operand}, true},
      {"[CASE WHEN count(x) > 1 THEN 1 END]", {E::ListLiteral{{Expression{case_when}}}}, true},
      {"1 + CASE count(x) WHEN 2 THEN 1 END", {E::Add{int_lit(1), Expression{case_operand}}}, true},
      {"CASE WHEN x > 1 THEN count(x) ELSE count(x) END", {case_result}, false},
      {"count(x) > 1", as_expr(compare(count_x(), ComparisonOp::GreaterThan, int_lit(1))), false},
      {"a comprehension's filter", {filtered}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_aggregate_in_case_test(c.expr), c.found);
  }
}

TEST(CypherExpression, CopiesAreDeep) {
  E::Case original{var("x"), {}, std::nullopt};
  original.when_clauses.emplace_back(CaseCondition{int_lit(1)}, var("a"));
  original.when_clauses.emplace_back(CaseCondition{int_lit(2)}, var("b"));
  const Expression source{original};
  // Taken before the copy exists, so it can reveal a later change to source made through shared
  // nodes.
  const std::string before = debug_string(source);

  Expression copy = source;
  EXPECT_EQ(debug_string(copy), before);
  auto& copied_case = std::get<E::Case>(copy.kind);
  // Must stop the test on failure, because when_clauses[1] is indexed below.
  ASSERT_EQ(copied_case.when_clauses.size(), 2u);
  EXPECT_FALSE(copied_case.else_expr.has_value());
  // Writes through the operand's pointer-like holder instead of replacing it. If a copy shared
  // that node, source would now render "y" as well.
  std::get<E::Variable>((*copied_case.operand)->kind).name = "y";
  copied_case.when_clauses[1].second = var("c");
  EXPECT_EQ(debug_string(source), before);
  // Proves that the edits reached the copy; without it, the check on source would also pass if
  // nothing had been changed.
  EXPECT_NE(debug_string(copy), before);
}

TEST(CypherExpression, DeepTreesCopyRenderAndDrop) {
  Expression deep = int_lit(1);
  // Moving the tree into its new parent keeps each step cheap; copying it would duplicate the
  // whole chain at every level.
  for (int i = 0; i < 2048; ++i) deep = Expression{E::Negate{std::move(deep)}};
  const Expression copy = deep;
  const std::string rendered = debug_string(copy);
  EXPECT_EQ(rendered.size(), debug_string(deep).size());
  // rfind with position 0 can match only at the start, so this is a prefix test. Each level adds
  // the eight characters of "Negate(" and ")", which gives 2048 * 8 + 17 = 16401 in all, 17 being
  // the length of Literal(Int64(1)).
  EXPECT_EQ(rendered.rfind("Negate(Negate(", 0), 0u);

  // On a 256 KiB stack, rendering and dropping continue on fresh stack segments.
  std::string small_stack_rendering;
  run_on_small_stack([&] {
    // Takes ownership inside the job so that the tree is also destroyed on the small stack when
    // the lambda ends. From here on deep is moved-from, and the check below uses the string
    // rendered earlier.
    Expression moved = std::move(deep);
    small_stack_rendering = debug_string(moved);
  });
  EXPECT_EQ(small_stack_rendering, rendered);
}

// A tree far deeper than a 256 KiB stack holds frames for: copies continue on fresh stack
// segments, by construction and by assignment alike.
TEST(CypherExpression, DeepTreesCopyOnASmallThreadStack) {
  Expression deep = var("n");
  for (int i = 0; i < 100000; ++i) deep = Expression{E::ExprPropertyAccess{std::move(deep), "a"}};
  // Rendered on the test's own thread, as the reference for both results from the small one.
  const std::string rendered = debug_string(deep);
  std::string constructed;
  std::string assigned;
  run_on_small_stack([&] {
    const Expression copy = deep;
    constructed = debug_string(copy);
    // Begins as an unrelated literal, so the assignment has to replace existing content. Both
    // target and copy are dropped on the small stack as well, while deep stays with the outer
    // thread.
    Expression target = int_lit(1);
    target = copy;
    assigned = debug_string(target);
  });
  EXPECT_EQ(constructed, rendered);
  EXPECT_EQ(assigned, rendered);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::ast
