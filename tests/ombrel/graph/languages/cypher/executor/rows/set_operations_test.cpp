#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The rows each operation keeps, worked out by hand: `left` and `right` as lists of values,
// the first of equal rows kept, in the order the operation gives them.
std::string expected_rows(ast::UnionKind kind, const std::vector<std::int64_t>& left,
                          const std::vector<std::int64_t>& right) {
  std::vector<std::int64_t> kept;
  const auto held = [](const std::vector<std::int64_t>& values, std::int64_t v) {
    return std::find(values.begin(), values.end(), v) != values.end();
  };
  for (const std::int64_t v : left) {
    const bool wanted = kind == ast::UnionKind::Union || held(right, v) == (kind == ast::UnionKind::Intersect);
    if (wanted && !held(kept, v)) kept.push_back(v);
  }
  if (kind == ast::UnionKind::Union) {
    for (const std::int64_t v : right) {
      if (!held(kept, v)) kept.push_back(v);
    }
  }
  std::string out;
  for (const std::int64_t v : kept) out += (out.empty() ? "" : " ") + datatypes::debug_string(Value::int64(v));
  return out;
}

// Sets of 60 and 50 rows with repeats, under real hashes and under two constant ones: every
// row in one run of cells from the first cell, or from the last one, where the run goes on at
// the first cell. A probe that stopped at the table's end, or took equal tags for equal rows,
// would drop or keep the wrong rows.
TEST_F(SetOperationRuns, SetsWhoseProbesWrapAroundTheTableKeepTheRightRows) {
  std::vector<std::int64_t> left;
  std::vector<std::int64_t> right;
  for (std::int64_t i = 0; i < 60; ++i) left.push_back(i % 37);
  for (std::int64_t i = 0; i < 50; ++i) right.push_back((i * 7) % 41);
  const struct {
    const char* word;
    ast::UnionKind kind;
  } operations[] = {{"UNION", ast::UnionKind::Union}, {"INTERSECT", ast::UnionKind::Intersect}, {"EXCEPT", ast::UnionKind::Except}};
  const std::optional<std::uint64_t> hashes[] = {std::nullopt, 0, ~std::uint64_t{0}};
  for (const auto& hash : hashes) {
    std::optional<ConstantRowHashForTesting> constant;
    if (hash) constant.emplace(*hash);
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.word) + (hash ? " constant hash " + std::to_string(*hash) : " real hashes"));
      EXPECT_EQ(rows_of(std::string("UNWIND range(0, 59) AS i RETURN i % 37 AS a ") + operation.word +
                        " UNWIND range(0, 49) AS i RETURN (i * 7) % 41 AS a"),
                expected_rows(operation.kind, left, right));
    }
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
