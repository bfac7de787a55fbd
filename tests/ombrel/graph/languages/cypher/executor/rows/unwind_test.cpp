/*
 * Checks how UNWIND turns a value into rows, how it spends the work budget, and what it leaves in
 * the rows it makes. Most tests send query text through the executor of UnwindRuns, where
 * unwound() passes the source as $s and returns the rows or the error as one string. The last test
 * calls execute_unwind() directly with a hand-built clause, because it sets consume_source and
 * looks at bindings that a RETURN would hide.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/unwind.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

class UnwindRuns : public ::testing::Test {
 protected:
  // The values bound to x, one debug form per row, joined by spaces; or the failure's text.
  std::string unwound(const Value& source) {
    // Replaces the value from any earlier call. The executor was built before this assignment, so
    // the tests rely on it reading params_ as it stands when the query runs.
    params_["s"] = source;
    const auto result =
        executor_.execute_with_cap(cypher::testing::parsed_query("UNWIND $s AS x RETURN x"), std::nullopt);
    if (!result) return "error: " + result.error();
    std::string text;
    for (const auto& row : result->rows) {
      if (!text.empty()) text += ' ';
      text += datatypes::debug_string(row.at(0));
    }
    return text;
  }

  // The order of these members matters: executor_ is initialised from graph_ and params_, so both
  // must be declared before it, and they are then destroyed after it.
  DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

TEST_F(UnwindRuns, ValuesAndListsWrittenAsText) {
  struct Case {
    const char* name;
    Value source;
    const char* rows;
  };
  // A string that begins with [ and ends with ] is split into elements, while "['" lacks the
  // closing bracket and stays one string. Nested lists and maps remain text, as in
  // String("[2,3]"). The words null, true and false count in lower case alone, so True and NULL
  // become strings. A whole number too large for 64 bits becomes a Float64, and the backslash in
  // it\'s is kept in the element.
  const Case cases[] = {
      {"null", Value(), ""},
      {"empty list", Value::list({}), ""},
      {"a scalar", Value::int64(5), "Int64(5)"},
      {"a string", Value::string("abc"), "String(\"abc\")"},
      {"a list", Value::list({Value::int64(1), Value(), Value::string("a")}), "Int64(1) Null String(\"a\")"},
      {"list text", Value::string("[1, 'a', [2,3], null, true]"),
       "Int64(1) String(\"a\") String(\"[2,3]\") Null Boolean(true)"},
      {"empty list text", Value::string("[]"), ""},
      {"blank list text", Value::string("[   ]"), ""},
      {"empty middle element", Value::string("[a,,b]"), "String(\"a\") String(\"\") String(\"b\")"},
      {"a trailing empty element is dropped", Value::string("[a,]"), "String(\"a\")"},
      {"quotes hold commas and brackets", Value::string("[\"x, ]y\", 'it\\'s', {k: [1, 2]}]"),
       "String(\"x, ]y\") String(\"it\\\\'s\") String(\"{k: [1, 2]}\")"},
      {"numbers", Value::string("[+7, -3, 1.5, 1e3, 99999999999999999999, -]"),
       "Int64(7) Int64(-3) Float64(1.5) Float64(1000.0) Float64(100000000000000000000.0) String(\"-\")"},
      {"case of the words", Value::string("[True, NULL, false]"), "String(\"True\") String(\"NULL\") Boolean(false)"},
      {"a lone quote", Value::string("['"), "String(\"['\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unwound(c.source), c.rows);
  }
}

TEST_F(UnwindRuns, AListLargerThanTheBudgetFailsWithTheCollectionLabel) {
  executor_.budget = std::make_shared<budget::ExecutionBudget>(3);
  const Value four = Value::list({Value::int64(1), Value::int64(2), Value::int64(3), Value::int64(4)});
  EXPECT_EQ(unwound(four),
            "error: Query produced 4 work units while executing UNWIND collection, exceeding the max_work_units budget "
            "of 3. Add a LIMIT clause or raise max_work_units.");
  EXPECT_EQ(unwound(Value::string("[1, 2, 3, 4]")), unwound(four)) << "a list written as text counts alike";
  // A list of exactly 3 elements fits the budget of 3, even though the runs above failed against
  // the same budget object.
  EXPECT_EQ(unwound(Value::list({Value::int64(1), Value::int64(2), Value::int64(3)})), "Int64(1) Int64(2) Int64(3)");
}

TEST_F(UnwindRuns, RowsOfSeveralListsReserveAgainstTheBudgetTogether) {
  executor_.budget = std::make_shared<budget::ExecutionBudget>(3);
  // Neither inner list exceeds the budget by itself, having 2 elements, but the second UNWIND
  // makes 2 + 2 = 4 rows from them. The message therefore speaks of rows, not of the UNWIND
  // collection as for a single list that is too large.
  const auto result = executor_.execute_with_cap(
      cypher::testing::parsed_query("UNWIND [[1, 2], [3, 4]] AS l UNWIND l AS x RETURN x"), std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Query produced 4 rows while executing UNWIND, exceeding the max_work_units budget of 3. Add a LIMIT "
            "clause or raise max_work_units.");
}

TEST_F(UnwindRuns, EveryOtherBindingOfTheRowIsKept) {
  const auto result = executor_.execute_with_cap(
      cypher::testing::parsed_query("WITH 1 AS a, [2, 3] AS l UNWIND l AS x RETURN a, x, l"), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(datatypes::debug_string(result->rows[i][0]), "Int64(1)");
    EXPECT_EQ(result->rows[i][1].as_int64(), static_cast<std::int64_t>(i + 2));
    EXPECT_EQ(datatypes::debug_string(result->rows[i][2]), "List([Int64(2), Int64(3)])");
  }
}

TEST(UnwindSource, AConsumedSourceLeavesTheRowAndTheElementsStay) {
  DirGraph graph;
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  // With consume_source set, the clause may take the list out of the input row instead of keeping
  // it beside x. The key k is there to show that other bindings survive.
  ast::UnwindClause clause{.expression = {}, .alias = "x", .consume_source = true};
  clause.expression.kind = ast::Expression::Variable{"l"};
  ResultSet input;
  input.columns = {"l"};
  auto& row = input.rows.emplace_back();
  row.projected.insert("l", Value::list({Value::int64(1), Value::int64(2)}));
  row.projected.insert("k", Value::int64(9));
  const auto result = executor.execute_unwind(clause, std::move(input));
  ASSERT_TRUE(result.has_value()) << result.error();
  // The column list is unchanged: it still names l, although the rows no longer bind it, and x is
  // not added.
  EXPECT_EQ(result->columns, std::vector<std::string>{"l"});
  ASSERT_EQ(result->rows.size(), 2u);
  for (const ResultRow& out : result->rows) {
    EXPECT_EQ(out.projected.get("l"), nullptr) << "the list moved out of the row";
    EXPECT_EQ(datatypes::debug_string(*out.projected.get("k")), "Int64(9)");
  }
  EXPECT_EQ(result->rows[1].projected.get("x")->as_int64(), 2);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
