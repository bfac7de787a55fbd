#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/session/execute.hpp"

// A WHERE that fails on some scanned nodes fails the fused node scans as it fails the rows,
// which evaluate it on every matched node before ORDER BY, LIMIT or any aggregate: a failing
// node is never taken for one that does not match. On every storage, in one chunk and in
// parallel.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

constexpr std::uint32_t kWhereErrorTracks = 40;
constexpr std::uint32_t kWhereErrorGenres = 3;

// Tracks with a year (a multiple of four on every fourth), their place as `plays`, a `band`
// of three values, a `low` that is the smallest integer on a few and a `big` that doubles past
// the integer range on others, each by a different amount.
std::vector<FixtureNode> where_error_nodes() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kWhereErrorTracks; ++i) {
    const auto plays = static_cast<std::int64_t>(i);
    const std::int64_t low = i % 9 == 5 ? std::numeric_limits<std::int64_t>::min() : -plays;
    const std::int64_t big = i % 7 == 4 ? (std::int64_t{1} << 62) + plays : plays;
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), Value::string(fmt::format("title {:02}", i)),
                     {{"year", Value::int64(2001 + plays)},
                      {"plays", Value::int64(plays)},
                      {"band", Value::int64(plays % 3)},
                      {"low", Value::int64(low)},
                      {"big", Value::int64(big)}}});
  }
  for (std::uint32_t g = 0; g < kWhereErrorGenres; ++g) {
    nodes.push_back({"Genre", Value::string(fmt::format("g{}", g)), Value::string(fmt::format("genre {}", g)), {}});
  }
  return nodes;
}

// Each track in the genre of its place modulo three: 14, 13 and 13 tracks.
std::vector<FixtureEdge> where_error_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < kWhereErrorTracks; ++i) {
    edges.push_back({i, kWhereErrorTracks + i % kWhereErrorGenres, "IN_GENRE", {}});
  }
  return edges;
}

struct FailingWhereCase {
  const char* where;
  bool fails;  // on some node, so that the rows fail the query
};

// Division and modulo by zero, overflows of a product (a text per node) and of a negation, a
// function that fails on a text where it wants a point, one that fails on its integer's range,
// a failure only on the last node; and the guarded forms that never fail.
const FailingWhereCase kFailingWhereCases[] = {
    {"10 / (t.year % 4) > 2", true},
    {"t.plays % (t.year % 4) = 1", true},
    {"t.big * 2 > 0", true},
    {"-t.low > 0", true},
    {"CASE WHEN t.plays % 5 = 2 THEN latitude(t.title) ELSE 1 END > 0", true},
    {"abs(t.low) > 3", true},
    {"t.band = 1 OR 10 / (t.plays - 39) > 0", true},
    {"t.year % 4 <> 0 AND 10 / (t.year % 4) > 2", false},
    {"t.band = 1 OR t.plays * 2 > 10", false},
};

// The planned operators of `text`, as EXPLAIN shows them.
std::string explained_plan(const dir_graph::DirGraph& graph, const std::string& text) {
  const auto plan = session::execute_read(graph, "EXPLAIN " + text, session::ExecuteOptions{});
  if (!plan) return "error: " + plan.error().message();
  std::string shown;
  for (const auto& row : plan->result.rows) {
    for (const Value& value : row) shown += datatypes::debug_string(value) + " ";
  }
  return shown;
}

class FusedScanWhereErrors : public ::testing::TestWithParam<StoredAs> {
 protected:
  // Expects `text` to take `operator_name` and to answer as the rows answer it.
  void expect_fused_answer_of_rows(const std::string& text, const char* operator_name, bool fails) {
    SCOPED_TRACE(text);
    const std::string plan = explained_plan(stored_.graph(), text);
    EXPECT_NE(plan.find(operator_name), std::string::npos) << plan;
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(parallel ? "parallel" : "one chunk");
      session::ExecuteOptions options;
      options.parallel = parallel;
      const std::string from_rows = testing::rows_road_text(stored_.graph(), text, options);
      EXPECT_EQ(from_rows.starts_with("error: "), fails) << from_rows;
      const std::uint64_t shortcuts = leading_shortcuts_served();
      EXPECT_EQ(testing::result_text(stored_.graph(), text, options), from_rows);
      EXPECT_EQ(leading_shortcuts_served(), shortcuts) << "a leading shortcut answered instead of " << operator_name;
    }
  }

  StoredGraph stored_{GetParam(), where_error_nodes(), where_error_edges(), testing::index_node_types};
};

TEST_P(FusedScanWhereErrors, TheTopKFailsAsTheRowsFail) {
  for (const FailingWhereCase& c : kFailingWhereCases) {
    expect_fused_answer_of_rows(
        fmt::format("MATCH (t:Track) WHERE {} RETURN t.title AS p ORDER BY t.title LIMIT 3", c.where),
        "FusedNodeScanTopK", c.fails);
  }
}

TEST_P(FusedScanWhereErrors, TheAggregateFailsAsTheRowsFail) {
  for (const FailingWhereCase& c : kFailingWhereCases) {
    expect_fused_answer_of_rows(
        fmt::format("MATCH (t:Track) WHERE {} RETURN t.band AS band, count(*) AS n, sum(t.plays) AS s", c.where),
        "FusedNodeScanAggregate", c.fails);
  }
}

// The WHERE of a WITH that counts each genre's tracks fails on the genre of 14.
TEST_P(FusedScanWhereErrors, TheGroupedWithFailsAsTheRowsFail) {
  const char* const cases[] = {
      "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, count(t) AS n WHERE 10 / (n - 14) > 0 RETURN g.title AS genre, n",
      "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, count(t) AS n WHERE 10 / (n - 15) < 0 RETURN g.title AS genre, n",
  };
  expect_fused_answer_of_rows(cases[0], "FusedMatchWithAggregate", true);
  expect_fused_answer_of_rows(cases[1], "FusedMatchWithAggregate", false);
}

INSTANTIATE_TEST_SUITE_P(Storages, FusedScanWhereErrors, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
