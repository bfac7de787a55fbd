#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

// A projection whose items all aggregate answers one row over no input rows, whatever
// expression wraps the aggregates, with the values the same projection gives over rows; an
// aggregate inside a CASE condition or operand is refused alike over no rows and over rows.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;
using V = std::vector<std::string>;

constexpr const char* kCaseRefusal =
    "Cypher execution error: an aggregate inside CASE is not supported: compute it in a WITH first, e.g. WITH count(*) AS n RETURN CASE WHEN "
    "n > 0 \u2026";

const std::vector<FixtureNode> kTwoNodes = {
    {"A", Value::string("a1"), Value::null(), {{"k", Value::int64(1)}}},
    {"A", Value::string("a2"), Value::null(), {{"k", Value::int64(2)}}},
};

struct Case {
  const char* items;  // what follows the MATCH and its WHERE
  V over_none;        // the rows over no input row, or the refusal
  V over_rows;        // the rows over both nodes
};

const Case kCases[] = {
    {"RETURN count(*) AS n, CASE WHEN count(*) > 0 THEN 'some' ELSE 'none' END AS c", {kCaseRefusal}, {kCaseRefusal}},
    {"RETURN CASE count(*) WHEN 2 THEN 'two' ELSE 'other' END AS c", {kCaseRefusal}, {kCaseRefusal}},
    {"WITH CASE WHEN sum(n.k) > 2 THEN 1 END AS x RETURN x", {kCaseRefusal}, {kCaseRefusal}},
    {"RETURN count(*) + 1 AS c", {"Int64(1) "}, {"Int64(3) "}},
    {"RETURN count(*) AS n, count(*) + 1 AS c", {"Int64(0) Int64(1) "}, {"Int64(2) Int64(3) "}},
    {"RETURN CASE WHEN true THEN count(*) ELSE -1 END AS c", {"Int64(0) "}, {"Int64(2) "}},
    {"RETURN count(*) AS n, CASE WHEN 1 > 2 THEN 0 ELSE sum(n.k) END AS s", {"Int64(0) Int64(0) "},
     {"Int64(2) Int64(3) "}},
    {"RETURN [count(*), sum(n.k)] AS l, {c: count(*)} AS m", {"List([Int64(0), Int64(0)]) Map(PropMap([(\"c\", Int64(0))])) "},
     {"List([Int64(2), Int64(3)]) Map(PropMap([(\"c\", Int64(2))])) "}},
    {"RETURN coalesce(max(n.k), -1) AS top, size(collect(n.k)) AS s", {"Int64(-1) Int64(0) "},
     {"Int64(2) Int64(2) "}},
    {"WITH count(*) AS n RETURN CASE WHEN n > 0 THEN 'some' ELSE 'none' END AS c", {"String(\"none\") "},
     {"String(\"some\") "}},
    {"WITH count(*) AS n, max(n.k) AS top RETURN n, top", {"Int64(0) Null "}, {"Int64(2) Int64(2) "}},
    {"RETURN n.k AS k, count(*) AS c ORDER BY k", {}, {"Int64(1) Int64(1) ", "Int64(2) Int64(1) "}},
};

V answer(StoredGraph& stored, const std::string& query, bool parallel) {
  session::ExecuteOptions options;
  options.parallel = parallel;
  auto rows = testing::debug_rows(stored.graph(), query, options);
  if (!rows) return {rows.error()};
  return *rows;
}

class AllAggregateItems : public ::testing::TestWithParam<StoredAs> {
 protected:
  StoredGraph stored_{GetParam(), kTwoNodes, {}, testing::index_node_types};
};

TEST_P(AllAggregateItems, AnswerOneRowOverNoRowsAsOverRows) {
  for (const Case& c : kCases) {
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(fmt::format("{} ({})", c.items, parallel ? "parallel" : "one chunk"));
      EXPECT_EQ(answer(stored_, fmt::format("MATCH (n:A) WHERE n.k > 5 {}", c.items), parallel), c.over_none);
      EXPECT_EQ(answer(stored_, fmt::format("MATCH (n:A) {}", c.items), parallel), c.over_rows);
      EXPECT_EQ(answer(stored_, fmt::format("MATCH (n:A) WHERE n.k > 0 {}", c.items), parallel), c.over_rows);
    }
  }
}

// The rows road of an UNWIND before the MATCH answers the same.
TEST_P(AllAggregateItems, AnswerAfterAnUnwindAsWithout) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.items);
    EXPECT_EQ(answer(stored_, fmt::format("UNWIND [1] AS one MATCH (n:A) WHERE n.k > 5 {}", c.items), false),
              c.over_none);
    EXPECT_EQ(answer(stored_, fmt::format("UNWIND [1] AS one MATCH (n:A) {}", c.items), false), c.over_rows);
  }
}

// An earlier WITH that leaves the aggregate's column under its text lets a CASE read it.
TEST_P(AllAggregateItems, ACaseReadsAnAggregateColumnLeftByItsText) {
  EXPECT_EQ(answer(stored_, "MATCH (n:A) WITH count(*) RETURN CASE WHEN count(*) > 1 THEN 'many' END AS c", false),
            V{"String(\"many\") "});
}

INSTANTIATE_TEST_SUITE_P(Storages, AllAggregateItems, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
