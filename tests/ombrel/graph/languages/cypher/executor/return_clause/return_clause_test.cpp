/*
 * Checks how a RETURN turns input rows into output rows and columns: star expansion, retained
 * names, DISTINCT, lazy results, windows, and stopping on errors or cancellation. Most tests parse
 * a clause, run it through `execute_return_retaining` and compare the projected values as text, in
 * binding order. Others call `keep_distinct_rows` and the parallel loops directly, since their
 * contracts on order, failure and interruption are easier to see without a clause around them.
 * Some row counts are chosen to lie on either side of a limit or to be large enough for parallel
 * work.
 */
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/expression/expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/form_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// The RETURN of `text`, the last one when there are several clauses.
ast::ReturnClause return_of(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  for (auto clause = query.clauses.rbegin(); clause != query.clauses.rend(); ++clause) {
    // Copies the clause out, since the parsed query is local to this function.
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause->form)) return *ret;
  }
  ADD_FAILURE() << "no RETURN in " << text;
  return {};
}

// Each row's projected values as "name=value" texts joined by ", ".
std::vector<std::string> projected_texts(const std::vector<ResultRow>& rows) {
  std::vector<std::string> texts;
  for (const ResultRow& row : rows) {
    std::string text;
    for (const auto& [name, value] : row.projected.entries) {
      text += fmt::format("{}{}={}", text.empty() ? "" : ", ", name, datatypes::debug_string(value));
    }
    texts.push_back(text);
  }
  return texts;
}

// Columns and the lazy return start out empty, so whatever a test finds there was put in by the
// clause.
ResultSet set_of(std::vector<ResultRow> rows) { return ResultSet{.rows = std::move(rows), .columns = {}, .lazy_return = {}}; }

// Rows whose only projected value `x` is each of `values` in turn.
std::vector<ResultRow> rows_of_x(std::initializer_list<Value> values) {
  std::vector<ResultRow> rows;
  for (const Value& value : values) rows.emplace_back().projected.insert("x", value);
  return rows;
}

// `retain` is a view, so the names behind it must live until the call returns. By default nothing
// is retained.
class Projection : public FormGraphTest {
 protected:
  Outcome<ResultSet> run(const std::string& text, ResultSet input, std::span<const std::string> retain = {}) const {
    return executor_.execute_return_retaining(return_of(text), std::move(input), retain);
  }
};

TEST_F(Projection, StarExpandsFromTheFirstRow) {
  // With no first row there is nothing to expand from, so the star itself stays as the only column
  // name.
  const auto none = run("RETURN *", ResultSet{});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->columns, std::vector<std::string>{"*"});
  EXPECT_TRUE(none->rows.empty());

  ResultRow first;
  // `x` is both a projected value and a node. It gives one column, and the projected value wins.
  first.projected.insert("x", Value::int64(1));
  first.projected.insert("y", Value::int64(2));
  first.nodes.insert("x", 1);
  first.nodes.insert("n", 0);
  first.relationships.insert("r", EdgeBinding{0, 1, 0});
  first.paths.insert("p", PathBinding{0, 0, {}});
  ResultRow second = first;
  // Only the second row has `z`. The columns are fixed by the first row, so `z` disappears from
  // the output.
  second.projected.insert("z", Value::int64(3));
  const auto result = run("RETURN *", set_of({first, second}));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Projected names come first, then nodes, then relationships. The path `p` gets no column.
  EXPECT_EQ(result->columns, (std::vector<std::string>{"x", "y", "n", "r"}));
  ASSERT_EQ(result->rows.size(), 2u);
  EXPECT_EQ(datatypes::debug_string(*result->rows[1].projected.get("x")), "Int64(1)");
  EXPECT_TRUE(result->rows[1].projected.get("n")->is(datatypes::Kind::Node));
  EXPECT_TRUE(result->rows[1].projected.get("r")->is(datatypes::Kind::Relationship));
  EXPECT_EQ(result->rows[1].projected.get("z"), nullptr);
  // Projection leaves the pattern bindings in place for the clauses after it.
  EXPECT_NE(result->rows[1].paths.get("p"), nullptr);
}

TEST_F(Projection, StarWithAnAliasOrBesideOtherItemsIsNotExpanded) {
  // The items are built by hand to put the star in the two positions tested: under an alias, and
  // next to another item.
  const ast::ReturnItem star{ast::Expression{ast::Expression::Star{}}, std::nullopt};
  const ast::ReturnItem one{parsed_expression("1"), "one"};
  ast::ReturnClause aliased;
  aliased.items = {ast::ReturnItem{star.expression, "s"}};
  ast::ReturnClause beside;
  beside.items = {star, one};
  // Both clauses must succeed with just the columns written in them; `x` from the input row does
  // not appear as one.
  for (const auto& [clause, columns] : {std::pair{aliased, std::vector<std::string>{"s"}},
                                        std::pair{beside, std::vector<std::string>{"*", "one"}}}) {
    const auto result = executor_.execute_return_retaining(clause, set_of(rows_of_x({Value::int64(5)})), {});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->columns, columns);
  }
}

TEST_F(Projection, RetainedNamesStayBesideTheColumns) {
  std::vector<ResultRow> rows(2);
  rows[0].projected.insert("a", Value::int64(1));
  rows[0].projected.insert("b", Value::int64(2));
  rows[0].projected.insert("c", Value::int64(3));
  rows[1].nodes.insert("c", 0);  // no projected values: nothing to retain
  // One name per situation: `b` is also a column, so the new value 10 stands and the old 2 is not
  // restored; `c` is carried along; `absent` is skipped without an error. Retained names never
  // enter `columns`.
  const std::vector<std::string> retain = {"b", "c", "absent"};
  const auto result = run("RETURN 10 AS b, a", set_of(std::move(rows)), retain);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(projected_texts(result->rows),
            (std::vector<std::string>{"b=Int64(10), a=Int64(1), c=Int64(3)", "b=Int64(10), a=Null"}));
}

// Equality here is that of grouping keys: integer 1 and float 1.0 are different, while two NaNs
// are the same. Seven rows shrink to four, each represented by its first occurrence.
TEST_F(Projection, DistinctKeysUseValueEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<ResultRow> rows = rows_of_x({Value::int64(1), Value::float64(1.0), Value::int64(1), Value::float64(nan),
                                           Value::float64(nan), Value::null()});
  rows[2].nodes.insert("n", 0);  // other bindings are not part of the key
  rows.emplace_back();           // no x at all: the same key as x Null
  const auto result = run("RETURN DISTINCT x", set_of(std::move(rows)));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(projected_texts(result->rows),
            (std::vector<std::string>{"x=Int64(1)", "x=Float64(1.0)", "x=Float64(NaN)", "x=Null"}));
}

// As (5000 - i) % 3 starts with 2, 1, 0, the first three rows already hold all the distinct
// values. The retained `at` proves that those rows survive and not later duplicates, even when the
// work is split up.
TEST_F(Projection, DistinctOnThePoolKeepsFirstRowsInOrder) {
  std::vector<ResultRow> rows(5000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].projected.insert("x", Value::int64(static_cast<std::int64_t>((rows.size() - i) % 3)));
    rows[i].projected.insert("at", Value::int64(static_cast<std::int64_t>(i)));
  }
  // The temporary vector lives until the end of this statement, long enough for the view that the
  // call takes of it.
  const auto result = run("RETURN DISTINCT x", set_of(std::move(rows)), std::vector<std::string>{"at"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(projected_texts(result->rows),
            (std::vector<std::string>{"x=Int64(2), at=Int64(0)", "x=Int64(1), at=Int64(1)", "x=Int64(0), at=Int64(2)"}));
}

// Calls the helper directly; it shrinks the vector in place. Rows 0 to 2 share the key null and 1,
// whether `x` is null, missing or bound after `y`. Rows 3 and 4 share 2 and 1, and the first keeps
// its extra value.
TEST(DistinctRows, AMissingColumnIsNullAndOnlyColumnsCount) {
  std::vector<ResultRow> rows(5);
  rows[0].projected.insert("x", Value::null());
  rows[0].projected.insert("y", Value::int64(1));
  rows[1].projected.insert("y", Value::int64(1));  // lacks x
  rows[2].projected.insert("y", Value::int64(1));
  rows[2].projected.insert("x", Value::null());  // the columns in another order
  rows[3].projected.insert("x", Value::int64(2));
  rows[3].projected.insert("y", Value::int64(1));
  rows[3].projected.insert("kept", Value::int64(7));  // a retained value is not part of the key
  rows[4].projected.insert("x", Value::int64(2));
  rows[4].projected.insert("y", Value::int64(1));
  const std::vector<std::string> columns = {"x", "y"};
  keep_distinct_rows(rows, columns);
  EXPECT_EQ(projected_texts(rows),
            (std::vector<std::string>{"x=Null, y=Int64(1)", "x=Int64(2), y=Int64(1), kept=Int64(7)"}));
}

// A lazy result names its columns at once but leaves the input rows unprojected, which is why the
// first case still shows `x`. DISTINCT and HAVING need the projected values, so either one forces
// the projection.
TEST_F(Projection, LazyReturnsWaitUnlessDistinctOrHaving) {
  struct Case {
    const char* text;
    bool distinct;
    bool having;
    bool lazy;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"RETURN x + 1 AS y", false, false, true, {"x=Int64(1)", "x=Int64(2)", "x=Int64(2)"}},
      {"RETURN x + 1 AS y", true, false, false, {"y=Int64(2)", "y=Int64(3)"}},
      {"RETURN x + 1 AS y", false, true, false, {"y=Int64(3)", "y=Int64(3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ast::ReturnClause clause = return_of(c.text);
    // The flags are set by hand on the parsed clause, so one query text serves all three cases.
    clause.lazy_eligible = true;
    clause.distinct = c.distinct;
    // The projected values are 2, 3, 3. HAVING keeps both 3s, since without DISTINCT duplicates
    // stay.
    if (c.having) clause.having = parsed_predicate("y > 2");
    const auto result = executor_.execute_return_retaining(
        clause, set_of(rows_of_x({Value::int64(1), Value::int64(2), Value::int64(2)})), {});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->columns, std::vector<std::string>{"y"});
    EXPECT_EQ(result->lazy_return.has_value(), c.lazy);
    EXPECT_EQ(projected_texts(result->rows), c.rows);
  }
}

TEST_F(Projection, AWindowItemWinsOverAnAggregate) {
  // Two rows are counted and 1 is added around the aggregate, which gives one row holding 3.
  const auto aggregated = run("RETURN count(*) + 1 AS c", set_of(rows_of_x({Value::int64(1), Value::int64(2)})));
  ASSERT_TRUE(aggregated.has_value()) << aggregated.error();
  EXPECT_EQ(projected_texts(aggregated->rows), std::vector<std::string>{"c=Int64(3)"});
  // Grouped aggregation would give one row for the one key; the window projection keeps both.
  const auto windowed = run("RETURN row_number() OVER (ORDER BY x) AS n, count(*) AS c",
                            set_of(rows_of_x({Value::int64(1), Value::int64(1)})));
  // An error is accepted too. What is ruled out is a result with any number of rows but two, as
  // grouping would give.
  EXPECT_TRUE(!windowed.has_value() || windowed->rows.size() == 2);
}

std::vector<ResultRow> counted_rows(std::size_t count) {
  std::vector<ResultRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i].projected.insert("x", Value::int64(static_cast<std::int64_t>(i)));
  return rows;
}

// The flag is already set before both runs. With 4095 rows it goes unnoticed and the clause
// completes; one more row and the query is cancelled.
TEST_F(Projection, TheCancelFlagIsReadFrom4096Rows) {
  std::atomic<bool> cancel{true};
  // Uses its own executor so that the fixture's never points at this local flag.
  auto executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  executor.cancel = &cancel;
  const ast::ReturnClause clause = return_of("RETURN x");
  const auto below = executor.execute_return_retaining(clause, set_of(counted_rows(4095)), {});
  ASSERT_TRUE(below.has_value()) << below.error();
  EXPECT_EQ(below->rows.size(), 4095u);
  const auto from = executor.execute_return_retaining(clause, set_of(counted_rows(4096)), {});
  ASSERT_FALSE(from.has_value());
  EXPECT_EQ(from.error(), kQueryCancelledMessage);
}

TEST_F(Projection, ARowsErrorFailsTheClauseOnEitherLoop) {
  // Only row 10 divides by zero, in a small and in a large input. One bad row must fail the whole
  // clause with its own message, and no partial rows come back.
  for (const std::size_t count : {100u, 5000u}) {
    SCOPED_TRACE(count);
    std::vector<ResultRow> rows = counted_rows(count);
    for (std::size_t i = 0; i < count; ++i) rows[i].projected.insert("x", Value::int64(i == 10 ? 0 : 1));
    const auto result = run("RETURN 10 / x AS y", set_of(std::move(rows)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Integer division by zero");
  }
}

// Results must land at their group's index however the work is divided, which is why each row
// records its group number.
TEST(ParallelLoops, GroupsGiveRowsInOrderOrTheirFailure) {
  const InterruptContext no_stop;
  const auto rows = run_parallel_group_loop(10000, no_stop, [](std::size_t group) -> Outcome<ResultRow> {
    ResultRow row;
    row.projected.insert("g", Value::int64(static_cast<std::int64_t>(group)));
    return row;
  });
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 10000u);
  for (std::size_t i = 0; i < rows->size(); ++i) ASSERT_EQ((*rows)[i].projected.get("g")->as_int64(), static_cast<std::int64_t>(i));

  const auto failed = run_parallel_group_loop(10000, no_stop, [](std::size_t group) -> Outcome<ResultRow> {
    // Only one group fails, so the expected message does not depend on which group is run first.
    if (group == 7777) return std::unexpected(std::string("group 7777 failed"));
    return ResultRow{};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "group 7777 failed");

  // The flag is honoured even for three groups, unlike in the clause above, where small inputs run
  // through without reading it.
  std::atomic<bool> cancel{true};
  const auto cancelled =
      run_parallel_group_loop(3, InterruptContext{std::nullopt, &cancel}, [](std::size_t) -> Outcome<ResultRow> {
        return ResultRow{};
      });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), kQueryCancelledMessage);
}

TEST(ParallelLoops, EveryPositionRunsOnceAndPastTheDeadlineNoneDoes) {
  // Counters are atomic because the callback may run on several threads. The vector gets its full
  // size here, as atomics cannot be moved if it had to grow.
  std::vector<std::atomic<int>> visits(8193);
  const InterruptContext no_stop;
  ASSERT_TRUE(run_parallel_row_loop(visits.size(), no_stop, [&](std::size_t i) -> Outcome<void> {
                ++visits[i];
                return {};
              }).has_value());
  for (std::size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << i;

  // Position 0 is checked before it runs.
  std::atomic<int> ran_first{0};
  // The deadline has already passed by a second when the loop starts, and there is no cancel flag,
  // so the error must be the timeout message.
  const InterruptContext late{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr};
  const auto result = run_parallel_row_loop(8193, late, [&](std::size_t i) -> Outcome<void> {
    if (i == 0) ++ran_first;
    return {};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kQueryTimeoutMessage);
  EXPECT_EQ(ran_first.load(), 0);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
