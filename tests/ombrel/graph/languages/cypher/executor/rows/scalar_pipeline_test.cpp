/*
 * Runs Cypher queries three ways and demands one answer: under PROFILE, with eager results and
 * with lazy results. run() turns an outcome into a single string and watches
 * scalar_pipelines_served() to learn whether the row pipeline took the query. expect_alike()
 * checks the PROFILE text against the table entry, then holds the other two runs to that same
 * text. The tables cover plain expressions, filters over long ranges and a work budget of 100. A
 * last test uses a graph with nodes, where the counter must not move.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/scalar_pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor::rows {
namespace {

using datatypes::Value;

// Marks a failure inside Run::text, so failed and successful runs compare as plain strings.
// expect_alike() also uses it to tell which kind of answer a table entry holds.
constexpr std::string_view kError = "error: ";

struct Run {
  // A query without rows gives an empty string, which is not the same as one row holding zero:
  // count(*) over an empty list gives "(Int64(0))".
  std::string text;  // the rows, each as "(v, ...)", or kError and the failure's text
  bool piped = false;
};

// Runs `query` on an empty graph as a caller does; PROFILE runs the clauses one by one.
Run run(const std::string& query, bool lazy, std::optional<std::uint64_t> max_work_units = std::nullopt) {
  // One const, empty graph serves all calls, so a query leaves nothing behind for the next. The
  // rows come from UNWIND, WITH and the parameters $n = 5 and $m = 2.
  static const dir_graph::DirGraph graph;
  session::QueryParams params;
  params["n"] = Value::int64(5);
  params["m"] = Value::int64(2);
  session::ExecuteOptions options;
  options.params = params;
  options.lazy_results = lazy;
  options.max_work_units = max_work_units;
  const std::uint64_t before = scalar_pipelines_served();
  const auto outcome = session::execute_read(graph, query, options);
  // The counter is compared before the outcome is checked, so a query that fails still reports
  // whether it was piped. The sum(x) overflow entry needs this: it expects both an error and piped
  // true.
  Run result{"", scalar_pipelines_served() != before};
  if (!outcome) {
    result.text = std::string(kError) + outcome.error().message();
    return result;
  }
  for (const auto& row : outcome->result.rows) {
    result.text += "(";
    for (std::size_t i = 0; i < row.size(); ++i) result.text += (i ? ", " : "") + datatypes::debug_string(row[i]);
    result.text += ")";
  }
  return result;
}

struct Case {
  const char* query;
  const char* rows;  // the answer of the clauses one by one; for a failure, how its text ends
  bool piped;        // whether the row pipeline serves it (with eager results)
};

// Each query answers alike through the pipeline, with lazy results or not, and clause by
// clause under PROFILE; failures the pipeline meets are met by the clauses, in their order.
void expect_alike(const Case& c, std::optional<std::uint64_t> max_work_units = std::nullopt) {
  SCOPED_TRACE(c.query);
  // This run is the reference for the two below. It must leave the counter alone, or the
  // comparison would set the pipeline against itself.
  const Run one_by_one = run(std::string("PROFILE ") + c.query, false, max_work_units);
  EXPECT_FALSE(one_by_one.piped);
  const std::string_view expected = c.rows;
  if (expected.starts_with(kError)) {
    // The text must open with kError and close with the entry's message, but other words may stand
    // between them. The later comparisons use the whole text, so such words must agree in all
    // three runs.
    EXPECT_TRUE(one_by_one.text.starts_with(kError) && one_by_one.text.ends_with(expected.substr(kError.size())))
        << one_by_one.text;
  } else {
    EXPECT_EQ(one_by_one.text, expected);
  }
  const Run eager = run(c.query, false, max_work_units);
  EXPECT_EQ(eager.text, one_by_one.text);
  // Checked for eager results alone; the lazy run below is held to its text, not to the way it was
  // served.
  EXPECT_EQ(eager.piped, c.piped);
  EXPECT_EQ(run(c.query, true, max_work_units).text, one_by_one.text) << "lazy results";
}

TEST(ScalarPipeline, AnswersAsTheClausesOneByOne) {
  // In the first two entries a * b takes the values 1, 2, 3, 2, 4, 6, 3, 6, 9, and only the two 3s
  // leave remainder 3 modulo 7. Integer division and remainder truncate towards zero, so -7 gives
  // r = -1 and q = -3. A comparison of 'a' or null with 1 is not true, so the filter drops those
  // rows. With x > 5 false for 1 to 3, AND settles the row before 1 / 0 is evaluated, and the
  // query returns no rows instead of an error.
  const Case cases[] = {
      {"UNWIND range(1, 3) AS a UNWIND range(1, 3) AS b WITH a, b WHERE (a * b) % 7 = 3 RETURN count(*) AS n",
       "(Int64(2))", true},
      {"UNWIND range(1, 3) AS a UNWIND range(1, 3) AS b WITH a, b WHERE (a * b) % 7 = 3 RETURN a, b",
       "(Int64(1), Int64(3))(Int64(3), Int64(1))", true},
      {"UNWIND [1, null, 3] AS x WITH x, x + 1 AS y RETURN x, y",
       "(Int64(1), Int64(2))(Null, Null)(Int64(3), Int64(4))", true},
      {"UNWIND [1, 2.5, 'a', null, 0.5] AS x WITH x WHERE x > 1 RETURN x", "(Float64(2.5))", true},
      {"UNWIND [1, null] AS x WITH x WHERE x IS NULL OR x > 0 RETURN x", "(Int64(1))(Null)", true},
      {"UNWIND [1, null, 2] AS x WITH x WHERE NOT (x = 1) XOR false RETURN x", "(Int64(2))", true},
      {"UNWIND ['a', 'b'] AS x WITH x + 'c' AS s RETURN s", "(String(\"ac\"))(String(\"bc\"))", true},
      {"UNWIND [7, -7] AS x WITH x % 3 AS r, x / 2 AS q, -x AS n RETURN r, q, n",
       "(Int64(1), Int64(3), Int64(-7))(Int64(-1), Int64(-3), Int64(7))", true},
      {"UNWIND [7.5, 2] AS x WITH x % 2 AS r, x * 2 AS d RETURN r, d",
       "(Float64(1.5), Float64(15.0))(Int64(0), Int64(4))", true},
      {"UNWIND range(1, 5) AS x WITH x WHERE x % 2 = 1 RETURN x ORDER BY x DESC",
       "(Int64(5))(Int64(3))(Int64(1))", true},
      {"UNWIND [3, 1, 3, 2] AS x WITH x RETURN DISTINCT x", "(Int64(3))(Int64(1))(Int64(2))", true},
      {"UNWIND range(1, 10) AS x WITH x WHERE x > 3 RETURN x LIMIT 2", "(Int64(4))(Int64(5))", true},
      {"UNWIND range(10, 1, -3) AS x RETURN x", "(Int64(10))(Int64(7))(Int64(4))(Int64(1))", true},
      {"UNWIND range(1, 3) AS x UNWIND range(x, 3) AS y RETURN count(y) AS n", "(Int64(6))", true},
      {"UNWIND range(1, $n) AS x WITH x WHERE x > $m RETURN count(*) AS c", "(Int64(3))", true},
      {"UNWIND range(1, 4) AS x WITH count(*) AS c WHERE c > 3 RETURN c", "(Int64(4))", true},
      {"UNWIND range(1, 4) AS x WITH count(*) AS c WHERE c > 4 RETURN c", "", true},
      {"UNWIND [1, null, 2] AS x RETURN count(x) AS n, count(*) AS m", "(Int64(2), Int64(3))", true},
      {"UNWIND [] AS x RETURN count(*) AS n", "(Int64(0))", true},
      {"UNWIND null AS x RETURN count(*) AS n", "(Int64(0))", true},
      {"UNWIND '[1, 2]' AS x RETURN x", "(Int64(1))(Int64(2))", true},
      {"WITH [1, 2] AS xs UNWIND xs AS x RETURN x, xs",
       "(Int64(1), List([Int64(1), Int64(2)]))(Int64(2), List([Int64(1), Int64(2)]))", true},
      {"UNWIND [2, 1] AS x WITH x AS y, x AS z UNWIND [y, z * 10] AS w RETURN w",
       "(Int64(2))(Int64(20))(Int64(1))(Int64(10))", true},
      {"UNWIND [1, 2] AS x WITH toString(x) AS s RETURN s", "(String(\"1\"))(String(\"2\"))", true},
      {"UNWIND [9223372036854775807] AS x WITH x + 1 AS y WHERE y > 0 RETURN y",
       "error: Integer overflow in addition: 9223372036854775807 + 1 is outside the 64-bit integer range", false},
      {"UNWIND [-9223372036854775807 - 1] AS x WITH -x AS y WHERE y > 0 RETURN y",
       "error: Integer overflow in negation: -(-9223372036854775808) is outside the 64-bit integer range", false},
      {"UNWIND [1, 0] AS x WITH 10 / x AS y WHERE y > 0 RETURN y", "error: Integer division by zero",
       false},
      {"UNWIND [1, 0] AS x WITH x WHERE 10 % x = 0 RETURN x", "error: Integer modulo by zero", false},
      {"UNWIND range(1, 3, 0) AS x RETURN x", "error: range() step must not be zero", false},
      {"UNWIND range(1, 3) AS x WITH x WHERE x > 5 AND 1 / 0 = 1 RETURN x", "", true},
      {"UNWIND [9223372036854775807, 1] AS x RETURN sum(x) AS s",
       "error: Integer overflow in sum: result is outside the 64-bit integer range", true},
  };
  // Failures differ in who reports them: overflow in a WITH expression, a zero divisor in a filter
  // and a zero range() step all expect piped false, while overflow inside the sum(x) aggregate
  // expects piped true.
  for (const Case& c : cases) expect_alike(c);
}

// Filters on integers alone judge a range's elements a batch at a time; a batch in which some
// row would overflow or divide by zero goes row by row, where AND still spares the rows it
// decides.
TEST(ScalarPipeline, BatchedIntegerFiltersAnswerAsRowByRow) {
  // The expected counts can be worked out by hand. Multiples of 7 above 2900 run from 2905 to
  // 2996, which is 14. For a * b with remainder 1 modulo 5, 256 of the 1600 pairs qualify, 16 of
  // them have a = b, and half of the remaining 240 have a < b, giving 120. With f = 2.5, x * f
  // passes 4990 for x from 1997 to 2000, so 4 rows count.
  const Case cases[] = {
      {"UNWIND range(1, 3000) AS x WITH x WHERE x % 7 = 0 AND x > 2900 RETURN count(*) AS n", "(Int64(14))", true},
      {"UNWIND range(1, 40) AS a UNWIND range(1, 40) AS b WITH a, b WHERE (a * b) % 5 = 1 AND a < b "
       "RETURN count(*) AS n",
       "(Int64(120))", true},
      {"UNWIND range(1, 2050) AS x WITH x WHERE NOT (x <= 2047) XOR x = 1 RETURN x",
       "(Int64(1))(Int64(2048))(Int64(2049))(Int64(2050))", true},
      {"UNWIND range(0, 2000) AS x WITH x WHERE x < 1000 AND 10 / (x - 1500) <= 0 RETURN count(*) AS n",
       "(Int64(1000))", true},
      {"UNWIND range(0, 2000) AS x WITH x WHERE x > 1000 AND 10 / (x - 1500) > 0 RETURN count(*) AS n",
       "error: Integer division by zero", false},
      {"UNWIND range(9223372036854775000, 9223372036854775807) AS x WITH x WHERE x + 500 > 0 RETURN count(*) AS n",
       "error: Integer overflow in addition: 9223372036854775308 + 500 is outside the 64-bit integer range", false},
      {"UNWIND [1, 2.5] AS f UNWIND range(1, 2000) AS x WITH f, x WHERE x * f > 4990 RETURN count(*) AS n",
       "(Int64(4))", true},
      {"UNWIND range(2000, 1, -1) AS x WITH x WHERE x % 1000 = 0 WITH x * 2 AS y WHERE y > 2000 RETURN y",
       "(Int64(4000))", true},
  };
  // The two entries dividing by x - 1500 differ in what AND spares. With x < 1000 the row x = 1500
  // is decided before the division, and 1000 rows pass; with x > 1000 that row reaches the
  // division and the query fails. The overflow message must name 9223372036854775308, the first x
  // in range order for which x + 500 does not fit.
  for (const Case& c : cases) expect_alike(c);
}

// Work-unit limits are met where the clauses meet them: the collection items range() makes
// and the rows an UNWIND adds, whether or not rows are held.
TEST(ScalarPipeline, TheWorkBudgetRefusesAsTheClausesDo) {
  // Rows and collection items are counted apart. In the first entry the outer range() makes 50
  // items and two inner ones 50 more each, giving 150. In the second, 100 rows are within the
  // limit, but the 50 range() items plus 51 collected values reach 101. In the third, 51 values of
  // a with two rows each make 102 rows.
  const Case cases[] = {
      {"UNWIND range(1, 50) AS a UNWIND range(1, 50) AS b RETURN count(*) AS n",
       "error: Query consumed 150 collection items while executing range(), exceeding the max_work_units budget "
       "of 100. Add a LIMIT clause or raise max_work_units.",
       false},
      {"UNWIND range(1, 50) AS a UNWIND [a, a] AS b RETURN collect(b) AS bs",
       "error: Query consumed 101 collection items while executing collect(), exceeding the "
       "max_work_units budget of 100. Add a LIMIT clause or raise max_work_units.",
       true},
      {"UNWIND range(1, 60) AS a UNWIND [a, a] AS b RETURN b",
       "error: Query produced 102 rows while executing UNWIND, exceeding the max_work_units "
       "budget of 100. Add a LIMIT clause or raise max_work_units.",
       false},
      {"UNWIND range(1, 40) AS a WITH a WHERE a % 2 = 0 RETURN count(*) AS n", "(Int64(20))", true},
  };
  for (const Case& c : cases) expect_alike(c, 100);
}

// Rows binding a node or a relationship stay with the clauses.
TEST(ScalarPipeline, RowsOfGraphBindingsAreNotPiped) {
  dir_graph::DirGraph graph;
  session::ExecuteOptions options;
  ASSERT_TRUE(session::execute_mut(graph, "CREATE (:T {v: 1}), (:T {v: 2})", options).has_value());
  // Read after the CREATE, so the difference below covers the MATCH query alone.
  const std::uint64_t before = scalar_pipelines_served();
  const auto outcome = session::execute_read(graph, "MATCH (t:T) UNWIND [t.v, 10] AS x RETURN sum(x) AS s", options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(scalar_pipelines_served(), before);
  ASSERT_EQ(outcome->result.rows.size(), 1u);
  // Each of the two nodes adds its own v and a 10: 1 + 10 + 2 + 10 = 23.
  EXPECT_EQ(outcome->result.rows[0][0], Value::int64(23));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rows
