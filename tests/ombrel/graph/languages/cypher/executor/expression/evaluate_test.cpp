/*
 * Evaluates parsed expressions against one prepared row and compares the debug text of the value
 * or the error. The fixture's row binds names in several ways, as nodes, relationships, a path and
 * plain values, some of them pointing at things that no longer exist. The tests settle which
 * binding wins for a name, which operand is evaluated first, and when the labels(...)[0] shortcut
 * may answer in place of the general rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression_fixture.hpp"
#include "form_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
using datatypes::NodeValue;
using datatypes::RelValue;

// Adds nothing of its own: executor_, row_ and stored_ come from FormGraphTest.
class ExpressionEvaluatorTest : public FormGraphTest {};

// Pins the split between Null and error. Integer division by zero and integer overflow fail, while
// a float divided by zero, a negated string and an unknown name give Null. The smallest 64-bit
// integer is written as a subtraction because its positive counterpart does not fit, and that is
// also why negating it overflows.
TEST_F(ExpressionEvaluatorTest, Forms) {
  // The list appears both as a slice result and inside an error message, so its text is built
  // once.
  const std::string three = debug_string(list_of({1, 2, 3}));
  struct Case {
    const char* text;
    std::string expected;
  };
  // A null never matches a WHEN, even inside a list, while 1 matches 1.0. Branches are evaluated
  // in order up to the first match, so the 1 / 0 after a match does no harm. The index is looked
  // at before the thing indexed: (1 / 0)[null] is Null and (1 / 0)[1.0] complains about the index.
  // Slice bounds are clamped, so [-10..10] returns the whole list, but a null bound is an error.
  // For a repeated map key the last value stays.
  const Case cases[] = {
      {"nobody", "Null"},
      {"a", "Int64(30)"},
      {"$xs", debug_string(list_of({10, 20, 30}))},
      {"$missing", "error: Missing parameter: $missing"},
      {"*", "Int64(1)"},
      {"-(-9223372036854775807 - 1)",
       "error: Integer overflow in negation: -(-9223372036854775808) is outside the 64-bit integer range"},
      {"-(0.0)", "Float64(-0.0)"},
      {"-null", "Null"},
      {"-'a'", "Null"},
      {"7 / 0", "error: Integer division by zero"},
      {"7.0 / 0", "Null"},
      {"7 / 2", "Int64(3)"},
      {"n.age * 2 + 1", "Int64(61)"},
      {"'a' || 1", "String(\"a1\")"},
      {"[1, a, 'x']", debug_string(Value::list({Value::int64(1), Value::int64(30), Value::string("x")}))},
      {"{b: 1, a: 2, b: 3}",
       debug_string(Value::map(datatypes::PropMap::from_borrowed({{"a", Value::int64(2)}, {"b", Value::int64(3)}})))},
      {"nobody IS NULL", "Boolean(true)"},
      {"a IS NOT NULL", "Boolean(true)"},
      {"2 IN [1, null]", "Null"},
      {"1 IN [1, null]", "Boolean(true)"},
      // CASE
      {"CASE 1 WHEN 1.0 THEN 'a' END", "String(\"a\")"},
      {"CASE null WHEN null THEN 'a' ELSE 'b' END", "String(\"b\")"},
      {"CASE [1, 2] WHEN [1, 2.0] THEN 'list' END", "String(\"list\")"},
      {"CASE [1, null] WHEN [1, null] THEN 'list' ELSE 'no' END", "String(\"no\")"},
      {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' WHEN 1 / 0 THEN 'never' END", "String(\"two\")"},
      {"CASE 3 WHEN 1 / 0 THEN 'x' END", "error: Integer division by zero"},
      {"CASE WHEN null = 1 THEN 'a' END", "Null"},
      {"CASE WHEN null = 1 THEN 'a' ELSE 'e' END", "String(\"e\")"},
      {"CASE WHEN a > 40 THEN 'big' WHEN a > 20 THEN 'mid' END", "String(\"mid\")"},
      // index
      {"[1,2,3][-1]", "Int64(3)"},
      {"[1,2,3][3]", "Null"},
      {"[1,2,3][null]", "Null"},
      {"[1,2,3]['a']", "error: String index requires a map, node, or relationship; got " + three},
      {"[1,2,3][1.0]", "error: List index must be an integer, got Float64(1.0)"},
      {"(1 / 0)[1.0]", "error: List index must be an integer, got Float64(1.0)"},
      {"(1 / 0)[null]", "Null"},
      {"'[1, 2]'[0]", "Int64(1)"},
      {"'abc'[0]", "Null"},
      {"{k: 1}['k']", "Int64(1)"},
      {"{k: 1}['z']", "Null"},
      {"null['k']", "Null"},
      {"m['title']", "String(\"Bob\")"},
      {"xs[1]", "Int64(2)"},
      {"$xs[-1]", "Int64(30)"},
      {"$missing[0]", "error: Missing parameter: $missing"},
      {"3['k']", "error: String index requires a map, node, or relationship; got Int64(3)"},
      {"labels(n)[0]", "String(\"Person\")"},
      {"labels(gone)[0]", "Null"},
      // slices
      {"[1,2,3,4][1..-1]", debug_string(list_of({2, 3}))},
      {"[1,2,3][-10..10]", three},
      {"[1,2,3][2..1]", debug_string(list_of({}))},
      {"[1,2,3][..2]", debug_string(list_of({1, 2}))},
      {"[1,2,3][1..]", debug_string(list_of({2, 3}))},
      {"[1,2,3][null..2]", "error: Slice start must be integer, got Null"},
      {"[1,2,3][0..'2']", "error: Slice end must be integer, got String(\"2\")"},
      {"null[0..2]", debug_string(list_of({}))},
      {"'[1, 2, 3]'[1..]", debug_string(list_of({2, 3}))},
      // calls
      {"count(n)", "Int64(7)"},
      {"foo(1)", "error: Unknown function: foo"},
      {"Foo(1)", "error: Unknown function: foo"},
      {"median(a)", "error: Unknown function: median"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected) << c.text;
}

TEST_F(ExpressionEvaluatorTest, BindingsReadAsValues) {
  const DirGraph& graph = stored_.graph();
  // The double dereference strips two wrappers without checking them, so these helpers suit just
  // the nodes and edges that are known to exist.
  const auto node = [&](std::uint32_t i) { return **materialize_node_value(i, graph); };
  const auto rel = [&](std::uint32_t i) { return **materialize_rel_value(i, graph); };
  struct Case {
    const char* text;
    Value expected;
  };
  // A binding whose target has vanished still reads as a value, with a marker id and empty
  // contents. The lost relationship keeps its end points, 1 and 2.
  const Case cases[] = {
      {"n", Value::node(node(0))},
      {"gone", Value::node(NodeValue{kVanishedNode, {}, {}})},
      {"r", Value::relationship(rel(0))},
      {"lost", Value::relationship(RelValue{kVanishedEdge, 1, 2, {}, {}})},
      {"p", Value::path(datatypes::PathValue{{node(0), node(1), node(2)}, {rel(0), rel(1)}})},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(executor_, c.text, row_), debug_string(c.expected)) << c.text;
}

TEST_F(ExpressionEvaluatorTest, ProjectedValuesWinOverBindingsOfTheSameName) {
  // Changing row_ does not leak into other tests, as gtest creates a new fixture object for each
  // one.
  row_.projected.insert("n", Value::int64(5));
  EXPECT_EQ(evaluated(executor_, "n", row_), "Int64(5)");
  EXPECT_EQ(evaluated(executor_, "n.age", row_), "Int64(30)") << "property reads look at nodes first";
}

TEST_F(ExpressionEvaluatorTest, LabelsShortcutOnlyForIndexZeroOfANodeBinding) {
  // Calls the shortcut directly to tell its two kinds of empty answer apart: std::nullopt means it
  // declines and the general rule must decide, while a Null value is a final answer.
  const auto shortcut = [&](const char* text) {
    const ast::Expression expr = parsed_expression(text);
    // `access` refers into `expr`, which therefore has to live until the call returns. std::get
    // throws if the text did not parse to an index access.
    const auto& access = std::get<ast::Expression::IndexAccess>(expr.kind);
    return executor_.evaluate_labels_zero_fast_path(*access.expr, *access.index, row_);
  };
  EXPECT_EQ(shortcut("labels(n)[0]"), Value::string("Person"));
  EXPECT_EQ(shortcut("labels(gone)[0]"), Value::null());
  EXPECT_EQ(shortcut("labels(n)[1]"), std::nullopt) << "the general rule gives the second label";
  EXPECT_EQ(shortcut("labels(m)[0]"), std::nullopt) << "a Node value's labels come from the value";
  EXPECT_EQ(shortcut("labels(nobody)[0]"), std::nullopt);
}

TEST_F(ExpressionEvaluatorTest, WindowFunctionOutsideAProjectionFails) {
  // The node is built by hand, so the evaluator meets it without any RETURN or WITH around it.
  const ast::Expression window{ast::Expression::WindowFunction{"row_number", {}, {}}};
  EXPECT_EQ(outcome_line(executor_.evaluate_expression(window, row_)),
            "error: Window function must appear in RETURN/WITH clause");
}

TEST_F(ExpressionEvaluatorTest, LeftOperandErrorStopsTheRightOne) {
  // Both sides fail differently: the left one's message is the result.
  EXPECT_EQ(evaluated(executor_, "(1 / 0) + $missing", row_), "error: Integer division by zero");
  // The two failures swap places compared with the addition above, which shows that position
  // decides and not the kind of error.
  EXPECT_EQ(evaluated(executor_, "[$missing, 1 / 0]", row_), "error: Missing parameter: $missing");
  EXPECT_EQ(evaluated(executor_, "{a: $missing, b: 1 / 0}", row_), "error: Missing parameter: $missing");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
