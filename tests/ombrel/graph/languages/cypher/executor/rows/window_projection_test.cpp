/*
 * Checks row_number(), rank() and dense_rank() as columns of a RETURN clause. A test parses a
 * clause from text or builds one by hand, and run() projects hand-made rows through
 * execute_return_retaining(), with no MATCH or UNWIND before it. column_text() then reads one
 * column back in row order. Expected strings therefore list the numbers by input row, not by
 * sorted position, and a "-" shows that a binding is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

ast::ReturnClause window_clause(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  if (query.clauses.empty()) return {};
  const auto* ret = std::get_if<ast::ReturnClause>(&query.clauses.back().form);
  // EXPECT_NE records the failure but does not leave the function, so the next line must still
  // cope with a null pointer and hands back an empty clause. The clause is copied because the
  // parsed query ends with this call.
  EXPECT_NE(ret, nullptr) << text;
  return ret != nullptr ? *ret : ast::ReturnClause{};
}

// Rows binding `v` to each value, numbered in `id`.
ResultSet window_rows(const std::vector<Value>& values) {
  // No columns are named here; the tests rely on the projection setting them. The id values let a
  // test break ties by input position or see that the rows kept their order.
  ResultSet set;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ResultRow& row = set.rows.emplace_back();
    row.projected.insert("v", values[i]);
    row.projected.insert("id", Value::int64(static_cast<std::int64_t>(i)));
  }
  return set;
}

// The values of `column` in row order, as one text of debug forms.
std::string column_text(const ResultSet& set, const std::string& column) {
  std::string text;
  for (const ResultRow& row : set.rows) {
    const Value* value = row.projected.get(column);
    // A missing binding prints as "-" and a bound null as "Null", so the tests can tell a dropped
    // value from a null one.
    text += fmt::format("{}{}", text.empty() ? "" : " ", value != nullptr ? datatypes::debug_string(*value) : "-");
  }
  return text;
}

class WindowProjection : public ::testing::Test {
 protected:
  Outcome<ResultSet> run(const ast::ReturnClause& clause, ResultSet input) const {
    return executor_.execute_return_retaining(clause, std::move(input), {});
  }
  Outcome<ResultSet> run(const std::string& text, ResultSet input) const { return run(window_clause(text), std::move(input)); }

  dir_graph::DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

Value int_value(std::int64_t i) { return Value::int64(i); }

TEST_F(WindowProjection, TiesNumberRowsThatKeepTheirOrder) {
  // Sorted by v, the ids run 1, 0, 3, 2 for the values 10, 20, 20, 30. The two 20s get row numbers
  // 2 and 3 by input order and share rank 2. rank() then skips to 4 for the 30, while dense_rank()
  // goes on with 3.
  const auto result = run(
      "RETURN id, row_number() OVER (ORDER BY v) AS rn, rank() OVER (ORDER BY v) AS rk, "
      "dense_rank() OVER (ORDER BY v) AS dr",
      window_rows({int_value(20), int_value(10), int_value(30), int_value(20)}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"id", "rn", "rk", "dr"}));
  EXPECT_EQ(column_text(*result, "id"), "Int64(0) Int64(1) Int64(2) Int64(3)");
  EXPECT_EQ(column_text(*result, "rn"), "Int64(2) Int64(1) Int64(4) Int64(3)");
  EXPECT_EQ(column_text(*result, "rk"), "Int64(2) Int64(1) Int64(4) Int64(2)");
  EXPECT_EQ(column_text(*result, "dr"), "Int64(2) Int64(1) Int64(3) Int64(2)");
  // The value the rows held before and did not return is gone.
  EXPECT_EQ(column_text(*result, "v"), "- - - -");
}

TEST_F(WindowProjection, EqualInOrderIsNotYetAPeer) {
  // Float64 1.0 and Int64 1 sort together (row order decides) but rank apart.
  const auto result = run("RETURN rank() OVER (ORDER BY v) AS rk, dense_rank() OVER (ORDER BY v DESC) AS dr",
                          window_rows({Value::float64(1.0), int_value(2), int_value(1)}));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Ascending, the order is 1.0, 1, 2, and the ranks 1, 2, 3 go to ids 0, 2, 1. If 1.0 and 1 were
  // peers, both would have rank 1.
  EXPECT_EQ(column_text(*result, "rk"), "Int64(1) Int64(3) Int64(2)");
  EXPECT_EQ(column_text(*result, "dr"), "Int64(2) Int64(1) Int64(3)");
}

TEST_F(WindowProjection, NullsGoWhereTheOrderSays) {
  struct Case {
    const char* order;
    const char* numbers;
  };
  // The input is null, 2, 1, and the numbers are listed in that order. Without a NULLS word, null
  // comes last when ascending and first when descending, as if it were the greatest value.
  const Case cases[] = {
      {"v", "Int64(3) Int64(2) Int64(1)"},
      {"v ASC NULLS FIRST", "Int64(1) Int64(3) Int64(2)"},
      {"v DESC", "Int64(1) Int64(2) Int64(3)"},
      {"v DESC NULLS LAST", "Int64(3) Int64(1) Int64(2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const auto result = run(fmt::format("RETURN row_number() OVER (ORDER BY {}) AS rn", c.order),
                            window_rows({Value::null(), int_value(2), int_value(1)}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(column_text(*result, "rn"), c.numbers);
  }
}

TEST_F(WindowProjection, PartitionsCompareValuesNotTheirText) {
  const auto result =
      run("RETURN row_number() OVER (PARTITION BY v ORDER BY id) AS rn",
          window_rows({int_value(1), Value::string("1"), Value::null(), Value::string("null"), int_value(1),
                       Value::null()}));
  ASSERT_TRUE(result.has_value()) << result.error();
  // There are four partitions: 1, "1", null and "null". Only the second 1 and the second null find
  // an earlier row in their partition and get number 2; keys compared as text would merge the
  // numbers with the strings.
  EXPECT_EQ(column_text(*result, "rn"), "Int64(1) Int64(1) Int64(1) Int64(1) Int64(2) Int64(2)");
}

TEST_F(WindowProjection, KeysSeeCarriedValuesAndTheClausesOwnColumns) {
  // As in WITH n.genre AS g, n RETURN rank() OVER (PARTITION BY g ORDER BY n.bpm) AS r.
  ResultSet input;
  const std::pair<const char*, std::int64_t> tracks[] = {{"rock", 120}, {"jazz", 90}, {"rock", 100}, {"jazz", 95}};
  for (const auto& [genre, bpm] : tracks) {
    ResultRow& row = input.rows.emplace_back();
    row.projected.insert("g", Value::string(genre));
    row.projected.insert("bpm", int_value(bpm));
  }
  // The sort key twice is a column of this same clause, and g is carried in by the rows without
  // being returned, so both must be visible to the window. The values of twice are 240, 180, 200,
  // 190: within rock 200 precedes 240, and within jazz 180 precedes 190.
  const auto result = run("RETURN bpm * 2 AS twice, rank() OVER (PARTITION BY g ORDER BY twice) AS r", input);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"twice", "r"}));
  EXPECT_EQ(column_text(*result, "r"), "Int64(2) Int64(1) Int64(1) Int64(2)");
  EXPECT_EQ(column_text(*result, "g"), "- - - -");
}

TEST_F(WindowProjection, WithoutOrderEveryRowIsAPeer) {
  ast::ReturnClause clause;
  for (const char* name : {"row_number", "rank", "dense_rank"}) {
    // The two empty lists leave the window without partition and order keys. All rows then form
    // one partition of peers: row_number() still counts 1, 2, 3 in input order, but both ranks
    // stay at 1.
    clause.items.push_back({ast::Expression{ast::Expression::WindowFunction{name, {}, {}}}, name});
  }
  const auto result = run(clause, window_rows({int_value(3), int_value(1), int_value(2)}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(column_text(*result, "row_number"), "Int64(1) Int64(2) Int64(3)");
  EXPECT_EQ(column_text(*result, "rank"), "Int64(1) Int64(1) Int64(1)");
  EXPECT_EQ(column_text(*result, "dense_rank"), "Int64(1) Int64(1) Int64(1)");
}

TEST_F(WindowProjection, FailingKeysCountAsNull) {
  // 10 / 0 fails on the first two rows, which then share the Null partition.
  const auto result = run("RETURN row_number() OVER (PARTITION BY 10 / v ORDER BY id) AS rn",
                          window_rows({int_value(0), int_value(0), int_value(5), int_value(5)}));
  ASSERT_TRUE(result.has_value()) << result.error();
  // The keys are Null, Null, 2, 2, so numbering restarts at the third row. The failed division
  // must not fail the query.
  EXPECT_EQ(column_text(*result, "rn"), "Int64(1) Int64(2) Int64(1) Int64(2)");
}

TEST_F(WindowProjection, DistinctEmptyInputAndUnknownNames) {
  const auto distinct = run("RETURN DISTINCT v, dense_rank() OVER (ORDER BY v) AS d",
                            window_rows({int_value(1), int_value(1), int_value(2)}));
  ASSERT_TRUE(distinct.has_value()) << distinct.error();
  // The rows (1, 1), (1, 1), (2, 2) lose their repeat under DISTINCT.
  EXPECT_EQ(column_text(*distinct, "d"), "Int64(1) Int64(2)");

  const auto empty = run("RETURN v, rank() OVER (ORDER BY v) AS r", ResultSet{});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->rows.empty());
  // Column names come from the clause, so they are present even without rows.
  EXPECT_EQ(empty->columns, (std::vector<std::string>{"v", "r"}));

  ast::ReturnClause unknown;
  // Built by hand so that the projection itself meets the unknown name and must answer with an
  // error, not a value.
  unknown.items.push_back({ast::Expression{ast::Expression::WindowFunction{"lag", {}, {}}}, "l"});
  const auto failed = run(unknown, window_rows({int_value(1)}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Unknown window function: lag");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
