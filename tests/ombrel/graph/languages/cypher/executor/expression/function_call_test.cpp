#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "expression_fixture.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using testing::outcome_line;
using testing::parsed_expression;
using Call = ast::Expression::FunctionCall;

// The call's remembered resolution must not make trees copy where they moved before.
static_assert(std::is_nothrow_move_constructible_v<ast::Expression>);

class FunctionCallResolution : public ::testing::Test {
 protected:
  std::string line(const ast::Expression& expr) const { return outcome_line(executor_.evaluate_expression(expr, row_)); }
  static Call& call_of(ast::Expression& expr) { return std::get<Call>(expr.kind); }

  dir_graph::DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
  ResultRow row_;
};

// A call remembers the function its name resolved to; a copy renamed before its first call
// must call the function of its own name, not the one its source remembered.
TEST_F(FunctionCallResolution, ACopyResolvesItsOwnName) {
  ast::Expression upper = parsed_expression("toUpper('MiXed')");
  EXPECT_EQ(line(upper), "String(\"MIXED\")");
  EXPECT_EQ(line(upper), "String(\"MIXED\")");

  ast::Expression lower = upper;
  call_of(lower).name = "tolower";
  EXPECT_EQ(line(lower), "String(\"mixed\")");
  EXPECT_EQ(line(upper), "String(\"MIXED\")");

  ast::Expression reversed = parsed_expression("reverse('MiXed')");
  EXPECT_EQ(line(reversed), "String(\"deXiM\")");
  reversed = upper;  // the same alternative: the call is assigned, not rebuilt
  call_of(reversed).name = "tolower";
  EXPECT_EQ(line(reversed), "String(\"mixed\")");
}

TEST_F(FunctionCallResolution, UnservedNamesAnswerTheSameOnEveryCall) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"nosuchfn(1)", "error: Unknown function: nosuchfn"},
      {"median(1)", "error: Unknown function: median"},
      {"ombrel.toupper('a')", "String(\"A\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::Expression expr = parsed_expression(c.text);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(line(expr), c.expected);
  }
}

// A call resolved on a row without projected values goes straight to its function on later
// rows; on a row that holds its aggregate's grouped column it must still read that column.
TEST_F(FunctionCallResolution, AResolvedCallReadsTheGroupedColumnOfAProjectedRow) {
  const ast::Expression expr = parsed_expression("abs(sum(-2))");
  const std::string unprojected = line(expr);
  ASSERT_NE(unprojected, "Int64(99)");
  ResultRow grouped;
  grouped.projected.insert(expression_to_string(expr), datatypes::Value::int64(99));
  EXPECT_EQ(outcome_line(executor_.evaluate_expression(expr, grouped)), "Int64(99)");
  EXPECT_EQ(line(expr), unprojected);
}

// A call on rows with projected values remembers that it holds no aggregate; a copy given an
// aggregate argument must ask again and read the grouped column.
TEST_F(FunctionCallResolution, ACopyAsksAgainWhetherItHoldsAnAggregate) {
  ResultRow projected;
  projected.projected.insert("x", datatypes::Value::int64(-2));
  const ast::Expression plain = parsed_expression("abs(x)");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(outcome_line(executor_.evaluate_expression(plain, projected)), "Int64(2)");
  }
  ast::Expression grouped = plain;
  call_of(grouped).args.front() = parsed_expression("sum(x)");
  projected.projected.insert(expression_to_string(grouped), datatypes::Value::int64(99));
  EXPECT_EQ(outcome_line(executor_.evaluate_expression(grouped, projected)), "Int64(99)");
  EXPECT_EQ(outcome_line(executor_.evaluate_expression(plain, projected)), "Int64(2)");
}

// Threads sharing one tree resolve its calls at once; every thread gets every answer right.
TEST_F(FunctionCallResolution, ThreadsSharingATreeResolveItTogether) {
  const ast::Expression expr = parsed_expression("[toUpper('a'), toLower('B'), size([1, 2]), abs(-3)]");
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::vector<std::string>> seen(kThreads);
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < kThreads; ++i) {
      readers.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) seen[i].push_back(line(expr));
      });
    }
  }
  const std::vector<std::string> expected(kRounds, "List([String(\"A\"), String(\"b\"), Int64(2), Int64(3)])");
  for (const auto& lines : seen) EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
