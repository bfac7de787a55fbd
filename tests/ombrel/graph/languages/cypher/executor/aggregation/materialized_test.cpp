/*
 * Checks how aggregate expressions are evaluated over a group of rows already held in memory. Each
 * case turns a list of values into rows binding `x`, hands pointers to those rows to the executor
 * with a parsed expression, and compares the outcome, value or error, as one line of text. The
 * tables cover bare calls first and then calls nested in larger expressions. The other tests build
 * what the tables cannot: node and relationship bindings, a nearly spent budget, failing arguments
 * and calls without arguments.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../expression/expression_fixture.hpp"
#include "../expression/form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Rows binding `x` to each of `values` in turn (a Null value binds nothing).
std::vector<ResultRow> aggregate_rows_of_x(const std::vector<Value>& values) {
  std::vector<ResultRow> rows;
  for (const Value& value : values) {
    ResultRow& row = rows.emplace_back();
    // A null still leaves its row in the group, with `x` unbound. That is why count(*) over {null,
    // 1} is 2, while count(x) over {null, 1, 1} is also 2.
    if (!value.is_null()) row.projected.insert("x", value);
  }
  return rows;
}

// The group holds pointers into `rows`, so the vector must outlive the group and must not grow or
// shrink while the group is in use.
std::vector<const ResultRow*> group_of(const std::vector<ResultRow>& rows) {
  std::vector<const ResultRow*> group;
  for (const ResultRow& row : rows) group.push_back(&row);
  return group;
}

// One table line: `xs` gives one row per value, and `expected` is the printed outcome with its
// type, so Int64(1) and Float64(1.0) count as different answers.
struct AggregateCase {
  std::string expression;
  std::vector<Value> xs;
  std::string expected;
};

Value i64(std::int64_t v) { return Value::int64(v); }
Value f64(double v) { return Value::float64(v); }
Value str(const char* v) { return Value::string(v); }

// Evaluates an expression over rows and prints the outcome. The two aliases below give this one
// fixture two suite names, so that each suite can have its own test called Table.
class AggregateOverGroups : public FormGraphTest {
 protected:
  std::string aggregated(const std::string& text, const std::vector<ResultRow>& rows) const {
    return outcome_line(executor_.evaluate_aggregate_with_rows(parsed_expression(text), group_of(rows)));
  }
  void check_table(const std::vector<AggregateCase>& cases) const {
    for (const AggregateCase& c : cases) {
      // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the expression is
      // printed to tell which case failed.
      EXPECT_EQ(aggregated(c.expression, aggregate_rows_of_x(c.xs)), c.expected) << c.expression;
    }
  }
};

using AggregateFunctions = AggregateOverGroups;
using AggregateExpressions = AggregateOverGroups;

const Value kNull = Value::null();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Several lines fix rules that are easy to break. Sum overflow is judged on the final total: max +
// 1 - 1 gives max, but max + 1 fails. DISTINCT keeps 1 and 1.0 apart, so their sum is 2.0. Equal
// minima keep the first seen. A mode tie goes neither to the first seen nor to the smaller number:
// {1, 2} gives 1 but {9, 10} gives 10. The range of p is checked even over no rows.
TEST_F(AggregateFunctions, Table) {
  check_table({
      {"count(*)", {}, "Int64(0)"},
      {"count(*)", {kNull, i64(1)}, "Int64(2)"},
      {"count(DISTINCT *)", {i64(1), i64(1)}, "Int64(2)"},
      {"count(x)", {kNull, i64(1), i64(1)}, "Int64(2)"},
      {"count(DISTINCT x)", {kNull, i64(1), i64(1), f64(1.0)}, "Int64(2)"},
      {"sum(x)", {i64(kMax), i64(1), i64(-1)}, "Int64(9223372036854775807)"},
      {"sum(x)", {i64(kMax), i64(1)}, "error: Integer overflow in sum: result is outside the 64-bit integer range"},
      {"sum(x)", {i64(1), f64(2.5)}, "Float64(3.5)"},
      {"sum(x)", {}, "Int64(0)"},
      {"sum(x)", {str("a"), str("b")}, "Int64(0)"},
      {"sum(DISTINCT x)", {i64(1), f64(1.0), i64(1)}, "Float64(2.0)"},
      {"avg(x)", {i64(1), i64(2)}, "Float64(1.5)"},
      {"mean(x)", {str("a")}, "Null"},
      {"variance(x)", {i64(1), i64(2), i64(3), i64(4)}, "Float64(1.6666666666666667)"},
      {"stdev(x)", {i64(5)}, "Null"},
      {"var_samp(x)", {i64(5)}, "Null"},
      {"std(x)", {i64(1), i64(3)}, "Float64(1.4142135623730951)"},
      {"median(x)", {i64(1), i64(3), i64(2)}, "Float64(2.0)"},
      {"median(x)", {i64(1), i64(2), i64(3), i64(4)}, "Float64(2.5)"},
      {"median(x)", {}, "Null"},
      {"percentile_cont(x, 0.5)", {i64(1), i64(2), i64(3), i64(4)}, "Float64(2.5)"},
      {"percentile_disc(x, 0.5)", {i64(1), i64(2), i64(3), i64(4)}, "Float64(2.0)"},
      {"percentile_disc(x, 0)", {i64(3), i64(1), i64(2)}, "Float64(1.0)"},
      {"percentile_disc(x, 1)", {i64(3), i64(1), i64(2)}, "Float64(3.0)"},
      {"percentile_cont(x, 1.5)", {}, "error: percentile_cont(): p must be between 0 and 1"},
      {"percentile_disc(x, 'a')", {i64(1)}, "error: percentile_disc(): p must be numeric"},
      {"percentile_cont(x)", {i64(1)}, "error: percentile_cont() requires 2 arguments: percentile_cont(expr, p)"},
      {"min(x)", {str("b"), i64(3), str("a")}, "String(\"a\")"},
      {"max(x)", {str("b"), i64(3), str("a")}, "Int64(3)"},
      {"min(x)", {kNull, kNull}, "Null"},
      {"min(x)", {i64(1), f64(1.0)}, "Int64(1)"},
      {"min(x)", {f64(1.0), i64(1)}, "Float64(1.0)"},
      {"collect(x)", {i64(2), kNull, i64(1), i64(2)}, "List([Int64(2), Int64(1), Int64(2)])"},
      {"collect(DISTINCT x)", {i64(2), i64(1), i64(2)}, "List([Int64(2), Int64(1)])"},
      {"collect(x)", {kNull}, "List([])"},
      {"mode(x)", {i64(2), i64(1), i64(2)}, "Int64(2)"},
      {"mode(x)", {i64(1), i64(2)}, "Int64(1)"},
      {"mode(x)", {i64(9), i64(10)}, "Int64(10)"},
      {"mode(DISTINCT x)", {i64(3), i64(3), i64(2), i64(2), i64(2)}, "Int64(2)"},
      {"mode(x)", {i64(1), f64(1.0), f64(1.0)}, "Float64(1.0)"},
      {"mode(x)", {}, "Null"},
  });
}

TEST_F(AggregateFunctions, CountDistinctCountsNodeIdentities) {
  std::vector<ResultRow> rows(3);
  rows[0].nodes.insert("n", 0);
  rows[1].nodes.insert("n", 1);
  rows[2].nodes.insert("n", 0);
  EXPECT_EQ(aggregated("count(DISTINCT n)", rows), "Int64(2)");
  EXPECT_EQ(aggregated("count(n)", rows), "Int64(3)");
  // Row 1 now binds `n` to a relationship instead of a node. The distinct count stays 2, node 0
  // twice plus the relationship; it would drop to 1 if relationships were skipped or confused with
  // node 0.
  rows[1].nodes.entries.clear();
  rows[1].relationships.insert("n", EdgeBinding{0, 1, 0});
  EXPECT_EQ(aggregated("count(DISTINCT n)", rows), "Int64(2)");
}

TEST_F(AggregateFunctions, CollectPastTheCeilingFails) {
  // Most of the budget is spent up front, so that collecting just two values goes past the ceiling
  // without building a huge list.
  ASSERT_TRUE(executor_.budget->consume_collection(9'999'999, "setup"));
  const std::string line = aggregated("collect(x)", aggregate_rows_of_x({i64(1), i64(2)}));
  EXPECT_NE(line.find("error: "), std::string::npos) << line;
  EXPECT_NE(line.find("collect()"), std::string::npos) << line;
}

TEST_F(AggregateFunctions, AnArgumentErrorEndsTheAggregate) {
  // The first row divides by 1 and succeeds, the second divides by 0. One bad row must fail the
  // whole aggregate, even for count, which does not need the value itself.
  for (const char* text : {"sum(1 / x)", "collect(1 / x)", "min(1 / x)", "count(1 / x)", "mode(1 / x)"}) {
    EXPECT_EQ(aggregated(text, aggregate_rows_of_x({i64(1), i64(0)})).rfind("error: ", 0), 0u) << text;
  }
}

// Parts outside an aggregate call read the first row, so `x` over 1, 2, 3 is 1, and over no rows
// it is null. Slice bounds given as floats are truncated, [0.9..2.9] acting as [0..2], whereas the
// float index [1.0] yields null. A text index also yields null, but a text slice bound is an
// error.
TEST_F(AggregateExpressions, Table) {
  const std::vector<Value> three = {i64(1), i64(2), i64(3)};
  check_table({
      {"sum(x) + 1", {}, "Int64(1)"},
      {"sum(x) + 1", three, "Int64(7)"},
      {"count(*) * 10 - 1", three, "Int64(29)"},
      {"max(x) / 0", three, "error: Integer division by zero"},
      {"'n=' + count(*)", three, "String(\"n=3\")"},
      {"round(avg(x), 2)", {i64(1), i64(2), i64(2)}, "Float64(1.67)"},
      {"size(collect(DISTINCT x))", {i64(1), i64(1), i64(2)}, "Int64(2)"},
      {"coalesce(max(x), 0)", {}, "Int64(0)"},
      {"collect(x)[0]", three, "Int64(1)"},
      {"collect(x)[-1]", three, "Int64(3)"},
      {"collect(x)[5]", three, "Null"},
      {"collect(x)['a']", three, "Null"},
      {"collect(x)[1.0]", three, "Null"},
      {"collect(x)[1..]", three, "List([Int64(2), Int64(3)])"},
      {"collect(x)[..-1]", three, "List([Int64(1), Int64(2)])"},
      {"collect(x)[2..1]", three, "List([])"},
      {"collect(x)[0.9..2.9]", three, "List([Int64(1), Int64(2)])"},
      {"collect(x)['a'..]", three, "error: Slice start must be integer, got String(\"a\")"},
      {"collect(x)[0..'b']", three, "error: Slice end must be integer, got String(\"b\")"},
      {"-max(x)", three, "Int64(-3)"},
      {"[min(x), max(x)]", three, "List([Int64(1), Int64(3)])"},
      {"{lo: min(x), hi: max(x)}.hi", three, "Int64(3)"},
      {"[v IN collect(x) WHERE v > 1]", three, "List([Int64(2), Int64(3)])"},
      {"CASE WHEN x > 0 THEN sum(x) ELSE 0 END", three, "Int64(6)"},
      {"CASE WHEN x > 5 THEN sum(x) ELSE -1 END", three, "Int64(-1)"},
      {"sum(x) > 5", three, "Boolean(true)"},
      {"x + 0", {}, "Null"},
      {"x", three, "Int64(1)"},
  });
}

TEST_F(AggregateExpressions, CountPlusAPropertyOverNoRowsAddsNull) {
  // With no rows, count(*) is 0 and `n` is unbound, so n.age is null and the addition gives null
  // rather than 0.
  EXPECT_EQ(aggregated("count(*) + n.age", {}), "Null");
}

TEST_F(AggregateExpressions, AnAggregateInACaseConditionReachesTheScalarLibrary) {
  // Unlike the CASE lines in the table, whose aggregates sit in the branches, this one has its
  // aggregate in the condition, and that is expected to fail with an error naming count.
  const std::string line =
      aggregated("CASE WHEN count(*) > 1 THEN 'many' ELSE 'one' END", aggregate_rows_of_x({i64(1), i64(2)}));
  EXPECT_EQ(line.rfind("error: ", 0), 0u) << line;
  EXPECT_NE(line.find("count"), std::string::npos) << line;
}

TEST_F(AggregateFunctions, AnAggregateWithoutArgumentsFails) {
  for (const char* name : {"sum", "collect", "percentile_cont"}) {
    // The call is built directly as a syntax tree, without going through the parser. It has no
    // arguments and the group is empty, so the error must come from the argument check alone;
    // percentile_cont reports this before its own two-argument message.
    const ast::Expression call{ast::Expression::FunctionCall{name, {}, false}};
    EXPECT_EQ(outcome_line(executor_.evaluate_aggregate_with_rows(call, {})),
              fmt::format("error: {}() requires an argument", name));
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
