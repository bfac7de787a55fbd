#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/set_operations.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

class SetOperationRuns : public ::testing::Test {
 protected:
  // Every row's values in debug form, a row as "a|b", rows joined by spaces; or the error.
  std::string rows_of(const std::string& text) {
    const auto result = executor_.execute_with_cap(cypher::testing::parsed_query(text), std::nullopt);
    if (!result) return "error: " + result.error();
    std::string out;
    for (const auto& row : result->rows) {
      if (!out.empty()) out += ' ';
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) out += '|';
        out += datatypes::debug_string(row[c]);
      }
    }
    return out;
  }

  DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

struct SetOperationCase {
  const char* query;
  const char* rows;
};

const SetOperationCase kSetOperationCases[] = {
    {"UNWIND [2, 1, 2] AS a RETURN a UNION UNWIND [3, 1, 3] AS a RETURN a", "Int64(2) Int64(1) Int64(3)"},
    {"UNWIND [2, 1] AS a RETURN a UNION ALL UNWIND [1, 3] AS a RETURN a", "Int64(2) Int64(1) Int64(1) Int64(3)"},
    {"UNWIND [1, 2] AS a RETURN a, 'x' AS b UNION UNWIND [2, 3] AS a RETURN a, 'y' AS b",
     "Int64(1)|String(\"x\") Int64(2)|String(\"x\") Int64(2)|String(\"y\") Int64(3)|String(\"y\")"},
    // Value equality: Int64 1 and Float64 1.0 are different rows; Nulls are equal.
    {"UNWIND [1, null] AS a RETURN a UNION UNWIND [1.0, null] AS a RETURN a", "Int64(1) Null Float64(1.0)"},
    {"UNWIND [3, 1, 2, 1] AS a RETURN a INTERSECT UNWIND [1, 2, 5] AS a RETURN a", "Int64(1) Int64(2)"},
    {"UNWIND [3, 1, 3, 2] AS a RETURN a EXCEPT UNWIND [1, 5] AS a RETURN a", "Int64(3) Int64(2)"},
    {"UNWIND [1] AS a RETURN a UNION UNWIND [] AS a RETURN a", "Int64(1)"},
    {"RETURN 1 AS a UNION RETURN 2 AS b",
     "error: All sub queries in a UNION must have the same return column names (left side [\"a\"] != right side "
     "[\"b\"])."},
    {"RETURN 1 AS a, 2 AS b INTERSECT RETURN 2 AS b, 1 AS a",
     "error: All sub queries in a INTERSECT must have the same return column names (left side [\"a\", \"b\"] != right "
     "side [\"b\", \"a\"])."},
    {"RETURN 1 AS a EXCEPT RETURN 1 AS a, 2 AS b",
     "error: All sub queries in a EXCEPT must have the same return column names (left side [\"a\"] != right side "
     "[\"a\", \"b\"])."},
    {"RETURN 1 AS a UNION RETURN $missing AS a", "error: Missing parameter: $missing"},
};

TEST_F(SetOperationRuns, CombinationsTable) {
  for (const SetOperationCase& c : kSetOperationCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows_of(c.query), c.rows);
  }
}

TEST_F(SetOperationRuns, EqualRowHashesStillKeepDistinctRowsApart) {
  const ConstantRowHashForTesting constant;
  for (const SetOperationCase& c : kSetOperationCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows_of(c.query), c.rows);
  }
}

// The parser has no INTERSECT ALL or EXCEPT ALL; a clause that says ALL returns distinct rows.
TEST_F(SetOperationRuns, IntersectAndExceptIgnoreAll) {
  const SetOperationCase cases[] = {
      {"UNWIND [1, 1, 2] AS a RETURN a INTERSECT UNWIND [1, 1] AS a RETURN a", "Int64(1)"},
      {"UNWIND [3, 3, 2] AS a RETURN a EXCEPT UNWIND [2] AS a RETURN a", "Int64(3)"},
  };
  for (const SetOperationCase& c : cases) {
    SCOPED_TRACE(c.query);
    ast::CypherQuery query = cypher::testing::parsed_query(c.query);
    std::get<ast::UnionClause>(query.clauses[2].form).all = true;
    const auto result = executor_.execute_with_cap(query, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(datatypes::debug_string(result->rows[0][0]), c.rows);
  }
}

TEST_F(SetOperationRuns, TheRightSideRunsUnderTheSameBudget) {
  executor_.budget = std::make_shared<budget::ExecutionBudget>(3);
  EXPECT_EQ(rows_of("UNWIND [1, 2] AS a RETURN a UNION ALL UNWIND [3, 4] AS a RETURN a"),
            "error: Query produced 4 rows while executing UNION, exceeding the max_work_units budget of 3. Add a LIMIT "
            "clause or raise max_work_units.");
  EXPECT_EQ(rows_of("RETURN size(range(1, 2)) AS a INTERSECT UNWIND [1, 2] AS a RETURN a"),
            "error: Query consumed 4 collection items while executing INTERSECT right-side hash set, exceeding the "
            "max_work_units budget of 3. Add a LIMIT clause or raise max_work_units.")
      << "range() counted 2 already";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
