/*
 * Checks the path that aggregates rows as they stream past, and when that path is taken. Most
 * tests run whole queries over nine prepared rows and watch a served counter to see whether the
 * path was used. Two others call the path directly, where the `done` flags show which later
 * clauses it has absorbed. Results are compared as text, in order, because groups must come out in
 * first-seen order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// Tracks 0 to 5 with genres; rows over them in the order of kStreamedRowNodes.
const std::vector<FixtureNode> kGenreNodes = {
    {"Track", Value::string("t0"), Value::string("a"), {{"genre", Value::string("rock")}}},
    {"Track", Value::string("t1"), Value::string("b"), {{"genre", Value::string("jazz")}}},
    {"Track", Value::string("t2"), Value::string("c"), {{"genre", Value::string("pop")}}},
    {"Track", Value::string("t3"), Value::string("d"), {{"genre", Value::string("jazz")}}},
    {"Track", Value::string("t4"), Value::string("e"), {{"genre", Value::string("rock")}}},
    {"Track", Value::string("t5"), Value::string("f"), {{"genre", Value::string("folk")}}},
};
// rock 3, jazz 3, pop 1, folk 2: rock and jazz tie at the top, rock seen first.
const std::uint32_t kStreamedRowNodes[] = {0, 1, 2, 3, 4, 5, 0, 1, 5};

// The rows bind only `n`; the genres are read from the stored nodes. Queries here therefore need
// no MATCH, since these rows stand in for its result.
ResultSet streamed_rows() {
  ResultSet set;
  for (const std::uint32_t node : kStreamedRowNodes) set.rows.emplace_back().nodes.insert("n", node);
  return set;
}

std::vector<std::string> streamed_texts(const ResultSet& set) {
  std::vector<std::string> texts;
  for (const ResultRow& row : set.rows) {
    std::string text;
    for (const std::string& column : set.columns) {
      // A column the row does not hold prints as "-", so a missing value cannot pass for a stored
      // null.
      const Value* value = row.projected.get(column);
      text += fmt::format("{}{}", text.empty() ? "" : " ", value ? datatypes::debug_string(*value) : "-");
    }
    texts.push_back(text);
  }
  return texts;
}

class StreamingPath : public ::testing::Test {
 protected:
  Outcome<ResultSet> run(const std::string& text, bool profile = false) const {
    ast::CypherQuery query = cypher::testing::parsed_query(text);
    query.profile = profile;
    // Execution starts from a fresh copy of the prepared rows on each call, so one query cannot
    // affect the next.
    std::vector<ClauseStats> stats;
    return executor_.execute_clauses_profiled(query, streamed_rows(), &stats);
  }

  StoredGraph stored_{StoredAs::OwnMap, kGenreNodes, {}, [](DirGraph&) {}};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

TEST_F(StreamingPath, OrderByAndLimitFoldIntoTheAggregation) {
  // The counter may already have moved in earlier tests, so only the difference from this reading
  // means anything.
  const std::uint64_t before = streaming_aggregations_served();
  const auto result = run("RETURN n.genre, count(*) AS c ORDER BY c DESC LIMIT 2");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(streaming_aggregations_served(), before + 1);
  EXPECT_EQ(result->columns, (std::vector<std::string>{"n.genre", "c"}));
  // The groups in first-seen order, stable-sorted by count descending and cut to two.
  EXPECT_EQ(streamed_texts(*result),
            (std::vector<std::string>{"String(\"rock\") Int64(3)", "String(\"jazz\") Int64(3)"}));
}

TEST_F(StreamingPath, AWithFilterJudgesEveryGroup) {
  const auto result = run("WITH n.genre AS g, count(*) AS c WHERE c < 3 RETURN g, c");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(streamed_texts(*result),
            (std::vector<std::string>{"String(\"pop\") Int64(1)", "String(\"folk\") Int64(2)"}));

  // With ORDER BY and LIMIT after the filtered WITH, the cut must come after the filter: the
  // path serves the WITH alone and leaves both clauses to run.
  const ast::CypherQuery query =
      cypher::testing::parsed_query("WITH n.genre AS g, count(*) AS c WHERE c < 3 ORDER BY c DESC LIMIT 1 RETURN g");
  // The path is called directly here, because a full run would show only the final rows and not
  // which clauses were left over.
  ResultSet input = streamed_rows();
  std::vector<bool> done(query.clauses.size(), false);
  const auto served = executor_.try_streaming_aggregation(query, 0, input, done);
  ASSERT_TRUE(served.has_value()) << served.error();
  // The result has two layers: the outer one carries an error, the inner one is empty when the
  // path declines the query.
  ASSERT_TRUE(served->has_value());
  // Both groups are still present, pop before folk, so neither ORDER BY nor LIMIT 1 has been
  // applied. Had the cut come before the filter, it would have kept rock with 3, and c < 3 would
  // then have left nothing.
  EXPECT_EQ(streamed_texts(**served),
            (std::vector<std::string>{"String(\"pop\") Int64(1)", "String(\"folk\") Int64(2)"}));
  EXPECT_EQ(done, std::vector<bool>(query.clauses.size(), false));
}

TEST_F(StreamingPath, NotTakenUnderProfileWithoutLazyResultsOrForOtherShapes) {
  const std::string query = "RETURN n.genre, count(*) AS c ORDER BY c DESC LIMIT 2";
  // One reading serves the whole test: the path must never be taken here, so the counter has to
  // stay at this value throughout.
  const std::uint64_t before = streaming_aggregations_served();
  (void)run(query, true);
  EXPECT_EQ(streaming_aggregations_served(), before) << "PROFILE";
  executor_.lazy_results = false;
  (void)run(query);
  EXPECT_EQ(streaming_aggregations_served(), before) << "lazy results off";
  // Lazy results must be on again before the next loop, or those queries would be turned away for
  // this reason and not for their shape.
  executor_.lazy_results = true;
  // In turn: an aggregate that collects, arithmetic around the count, no aggregate at all, and a
  // grouping key that is computed rather than a plain property.
  for (const char* other : {"RETURN n.genre, collect(n) AS c", "RETURN count(*) + 1 AS c", "RETURN n.genre AS g",
                            "RETURN n.genre + 'x' AS g, count(*) AS c"}) {
    (void)run(other);
    EXPECT_EQ(streaming_aggregations_served(), before) << other;
  }
}

TEST_F(StreamingPath, ALimitThatIsNoLiteralLeavesTheClausesToRun) {
  const ast::CypherQuery query =
      cypher::testing::parsed_query("RETURN n.genre AS g, count(*) AS c ORDER BY c LIMIT $k");
  ResultSet input = streamed_rows();
  std::vector<bool> done(query.clauses.size(), false);
  const auto served = executor_.try_streaming_aggregation(query, 0, input, done);
  ASSERT_TRUE(served.has_value()) << served.error();
  ASSERT_TRUE(served->has_value());
  // All four genres come back, uncut. The aggregation is still served, but ORDER BY and LIMIT stay
  // marked as not done, and `$k` needs no value for this part.
  EXPECT_EQ((*served)->rows.size(), 4u);
  EXPECT_EQ(done, std::vector<bool>(query.clauses.size(), false));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
