/*
 * Runs whole queries through the executor to pin down how ORDER BY, SKIP and LIMIT behave
 * together. A table fixes results and exact error texts; the other tests cover several keys, a
 * work budget running out inside a key, key computation on the pool, and sorting across LOAD CSV
 * batches. All go through the fixture's run, after setting parameters or executor options for the
 * case at hand. The graph stays empty, since the rows come from UNWIND or a file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// The rows of a one-column result as their debug forms joined by spaces.
std::string ordering_column_text(const CypherResult& result) {
  // Reads the first column alone. A result without rows gives the empty text, which is what the
  // table expects for LIMIT 0 or a SKIP past the end.
  std::string text;
  for (const auto& row : result.rows) {
    if (!text.empty()) text += ' ';
    text += datatypes::debug_string(row.at(0));
  }
  return text;
}

// GoogleTest builds a new fixture for each test, so a parameter, budget or import setting made in
// one does not reach the next.
class OrderingRuns : public ::testing::Test {
 protected:
  Outcome<CypherResult> run(const std::string& text) {
    return executor_.execute_with_cap(cypher::testing::parsed_query(text), std::nullopt);
  }

  // The executor is built from the graph and the parameters, so both must be declared before it.
  // Tests fill params_ after that and expect the queries to see the new entries.
  DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

TEST_F(OrderingRuns, OrderSkipAndLimitTable) {
  params_["n"] = Value::int64(2);
  params_["f"] = Value::float64(1.0);
  // Exactly one of rows and error is set in a case; the loop below takes a non-null error to mean
  // that the query must fail.
  struct Case {
    const char* query;
    const char* rows;   // when it succeeds
    const char* error;  // when it fails
  };
  // Without a NULLS clause, Null sorts as the largest value: last ascending, first descending.
  // Descending order is not the ascending one reversed, since ties keep input order both ways:
  // keys 1, 0, 1, 0 for a, b, c, d give b d a c ascending and a c b d descending. With 10 / v, the
  // 3 comes before the 1 because its quotient is smaller.
  const Case cases[] = {
      {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x", "Int64(1) Int64(2) Null", nullptr},
      {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC", "Null Int64(2) Int64(1)", nullptr},
      {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC NULLS LAST", "Int64(2) Int64(1) Null", nullptr},
      {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x NULLS FIRST", "Null Int64(1) Int64(2)", nullptr},
      // Mixed kinds follow the engine's total order of values.
      {"UNWIND [1.5, 'b', 2, 'a'] AS x RETURN x ORDER BY x", "String(\"a\") String(\"b\") Float64(1.5) Int64(2)",
       nullptr},
      // Equal keys keep the input order: the rows are told apart by the second column only.
      {"UNWIND [[1, 'a'], [0, 'b'], [1, 'c'], [0, 'd']] AS p RETURN p[1] AS s ORDER BY p[0]",
       "String(\"b\") String(\"d\") String(\"a\") String(\"c\")", nullptr},
      {"UNWIND [[1, 'a'], [0, 'b'], [1, 'c'], [0, 'd']] AS p RETURN p[1] AS s ORDER BY p[0] DESC",
       "String(\"a\") String(\"c\") String(\"b\") String(\"d\")", nullptr},
      {"UNWIND [[1, 'a'], [null, 'b'], [1, 'c'], [0, 'd']] AS p RETURN p[1] AS s ORDER BY p[0] DESC",
       "String(\"b\") String(\"a\") String(\"c\") String(\"d\")", nullptr},
      // A key that fails to evaluate sorts as Null (here: last).
      {"UNWIND [3, 'x', 1] AS v RETURN v ORDER BY 10 / v", "Int64(3) Int64(1) String(\"x\")", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x SKIP 0", "Int64(1) Int64(2) Int64(3)", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x SKIP 5", "", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT 0", "", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT 9", "Int64(1) Int64(2) Int64(3)", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x SKIP $n", "Int64(3)", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x SKIP 1 LIMIT 1", "Int64(2)", nullptr},
      {"UNWIND [1, 2, 3] AS x RETURN x SKIP -1", nullptr, "SKIP requires a non-negative integer"},
      {"UNWIND [1, 2, 3] AS x RETURN x SKIP $f", nullptr,
       "SKIP requires a non-negative integer; the count is the float 1.0, not an integer: give it as 1 or wrap it in "
       "toInteger()"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT 1.5", nullptr,
       "LIMIT requires a non-negative integer; the count is the float 1.5"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT -2.0", nullptr,
       "LIMIT requires a non-negative integer; the count is the float -2.0"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT null", nullptr, "LIMIT requires a non-negative integer"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT '1'", nullptr, "LIMIT requires a non-negative integer"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT $missing", nullptr, "Missing parameter: $missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = run(c.query);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value());
      // The whole text is compared, so rewording a message, including its hint about toInteger(),
      // means changing the table too.
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(ordering_column_text(*result), c.rows);
    }
  }
}

// The first key, descending, puts both rows with 1 ahead; the second, ascending, then orders a
// before b and y before z within each group.
TEST_F(OrderingRuns, SeveralKeysDecideInItemOrder) {
  const auto result =
      run("UNWIND [[1, 'b'], [0, 'z'], [1, 'a'], [0, 'y']] AS p RETURN p[0] + ':' + p[1] AS s ORDER BY p[0] DESC, p[1]");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(ordering_column_text(*result), "String(\"1:a\") String(\"1:b\") String(\"0:y\") String(\"0:z\")");
}

// A key whose evaluation meets a stop text (here the budget of range()) fails the clause instead
// of sorting as Null, on one thread and on the pool alike.
TEST_F(OrderingRuns, AStopTextWhileComputingKeysFailsTheClause) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    executor_.parallel = parallel;
    // Each pass gets a budget of its own, so that the second does not start with what the first
    // has used up. The keys build lists of 2 up to 6001 numbers, some 18 million in all, far
    // beyond 20000.
    executor_.budget = std::make_shared<budget::ExecutionBudget>(20000);
    const auto result = run("UNWIND range(1, 6000) AS x RETURN x ORDER BY size(range(0, x))");
    ASSERT_FALSE(result.has_value());
    // Only the start and the limit are checked; the amount consumed, which stands between them, is
    // left open.
    EXPECT_TRUE(result.error().starts_with("Query consumed ")) << result.error();
    EXPECT_NE(result.error().find("exceeding the max_work_units budget of 20000"), std::string::npos)
        << result.error();
  }
}

TEST_F(OrderingRuns, ParallelKeysGiveTheSameOrderOnEitherSideOfTheThreshold) {
  executor_.parallel = true;
  // range() includes both ends, so the query counts up to rows - 1 to give exactly this many rows.
  for (const int rows : {4999, 5000}) {
    SCOPED_TRACE(rows);
    // Keys repeat, so the stable order of equal keys shows as well.
    const auto text = fmt::format(
        "UNWIND range(0, {}) AS i RETURN i ORDER BY CASE WHEN i % 7 = 0 THEN null ELSE i % 13 END DESC", rows - 1);
    const auto result = run(text);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->rows.size(), static_cast<std::size_t>(rows));
    std::vector<std::int64_t> expected(rows);
    for (int i = 0; i < rows; ++i) expected[i] = i;
    // Stands in for the query's key: 100 exceeds every i % 13, which is at most 12, so the Null
    // rows come first in descending order, as they do in the query. The expected list thus starts
    // 0, 7, 14 and, after the last multiple of 7, goes on with 12, 25, 38.
    const auto key = [](std::int64_t i) { return i % 7 == 0 ? std::int64_t{100} : i % 13; };
    std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) { return key(a) > key(b); });
    for (int i = 0; i < rows; ++i) ASSERT_EQ(result->rows[i][0].as_int64(), expected[i]) << i;
  }
}

TEST_F(OrderingRuns, OrderByAfterLoadCsvSortsTheWholeFile) {
  storage::testing::TempDir dir;
  const auto path = dir.path() / "ordered.csv";
  {
    // The inner block closes the stream, which flushes the file before the query reads it.
    std::ofstream out(path, std::ios::binary);
    out << "id\n";
    for (int i = 0; i < 2500; ++i) out << i << '\n';
  }
  executor_.csv_import = load_csv::Unrestricted{};
  params_["file"] = Value::string(path.string());
  // The counter may already have moved in earlier runs, so the test checks by how much it grows,
  // not its value.
  const std::uint64_t before = load_csv_batch_runs();
  // Fields of a CSV file are text, and as text "999" would sort above "2499"; toInteger makes the
  // order numeric. Sorting batch by batch would order rows only within each batch, hence the check
  // for a single batch.
  const auto result = run("LOAD CSV WITH HEADERS FROM $file AS row RETURN toInteger(row.id) AS id ORDER BY id DESC");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(load_csv_batch_runs(), before + 1) << "one batch, not three";
  ASSERT_EQ(result->rows.size(), 2500u);
  // Ids were written in ascending order from 0 to 2499, so position i of the descending result
  // must hold 2499 - i.
  for (std::size_t i = 0; i < 2500; ++i) ASSERT_EQ(result->rows[i][0].as_int64(), 2499 - static_cast<int>(i)) << i;
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
