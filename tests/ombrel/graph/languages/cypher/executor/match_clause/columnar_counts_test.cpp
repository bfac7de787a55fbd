#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// Whole-label counts of a fused node scan, read from a column's null flags over runs of rows,
// give the answers of the scan that visits every node, on every storage and after the writes
// that part a label's nodes from its store's rows.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// More tracks than one block of the column fold, so that runs end at block edges.
constexpr int kCountedTracks = 9'000;

// Tracks with a sparse rating, titles with gaps and a band; a few Venues among them, rated too.
std::vector<FixtureNode> counted_tracks() {
  std::vector<FixtureNode> nodes;
  for (int i = 0; i < kCountedTracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {{"plays", Value::int64(i)},
                                                             {"band", Value::int64(i % 4)}};
    if (i % 3 == 0) properties.emplace_back("rating", Value::int64(1 + i % 5));
    const Value title = i % 6 == 5 ? Value::null() : Value::string(fmt::format("title {}", i % 50));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), title, std::move(properties)});
    if (i % 2'000 == 7) {
      nodes.push_back({"Venue", Value::string(fmt::format("v{}", i)), Value::null(),
                       {{"plays", Value::int64(-i)}, {"rating", Value::int64(2)}}});
    }
  }
  return nodes;
}

// The scans whose partial each state must give alike, fused or not.
constexpr const char* kCountQueries[] = {
    "MATCH (t:Track) WHERE t.rating IS NULL RETURN count(*) AS n",
    "MATCH (t:Track) WHERE t.rating IS NOT NULL RETURN count(t) AS n, count(*) AS m",
    "MATCH (t:Track) WHERE t.title IS NULL RETURN count(*) AS n",
    "MATCH (t:Track) WHERE t.missing IS NULL RETURN count(*) AS n",
    "MATCH (t:Track) WHERE t.missing IS NOT NULL RETURN count(*) AS n",
    "MATCH (t:Track) WHERE t.rating IS NULL RETURN t.band AS band, count(*) AS n, sum(t.plays) AS s",
    "MATCH (t:Track) RETURN count(*) AS n, min(t.plays) AS low, max(t.plays) AS high",
    "MATCH (x:Extra) WHERE x.rating IS NULL RETURN count(*) AS n",
};

// The writes, in order, each followed by every count: deletes that leave vacant slots and
// removed rows, creations that fill some vacant slots again, property removals, labels added to
// tracks and the Track label added to nodes of another type, and titles held by records.
constexpr const char* kCountWrites[] = {
    "MATCH (t:Track) WHERE t.plays % 7 = 0 OR t.plays = 1 DETACH DELETE t",
    "UNWIND range(1, 40) AS i CREATE (:Track {plays: 100000 + i, band: i % 4, rating: CASE WHEN i % 2 = 0 THEN i END})",
    "MATCH (t:Track) WHERE t.plays % 5 = 1 REMOVE t.rating",
    "MATCH (t:Track) WHERE t.plays % 10 = 3 SET t.rating = null",
    "MATCH (t:Track) WHERE t.plays % 4 = 2 SET t:Extra",
    "MATCH (v:Venue) SET v:Track",
    "MATCH (t:Track) WHERE t.plays % 9 = 4 SET t.title = null",
    "MATCH (t:Track) WHERE t.plays % 11 = 5 SET t.rating = 9",
};

class ColumnarCounts : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const char* query, bool fuse, bool parallel) {
    const planner::DisabledPasses disabled = {"fuse_node_scan_aggregate"};
    session::ExecuteOptions options;
    options.parallel = parallel;
    if (!fuse) options.disabled_passes = &disabled;
    auto lines = testing::debug_rows(stored_.graph(), query, options);
    if (lines) std::ranges::sort(*lines);
    return lines;
  }

  void expect_fused_counts_agree(const std::string& state) {
    const QueryParams params;
    for (const char* query : kCountQueries) {
      SCOPED_TRACE(fmt::format("{}: {}", state, query));
      ast::CypherQuery planned = cypher::testing::parsed_query(query);
      planner::optimize_with_disabled(planned, stored_.graph(), params, planner::empty_disabled_set());
      EXPECT_TRUE(std::ranges::any_of(planned.clauses, [](const ast::Clause& c) {
        return std::holds_alternative<ast::FusedNodeScanAggregate>(c.form);
      })) << "the planner fuses the scan";
      const auto by_nodes = rows(query, false, false);
      ASSERT_TRUE(by_nodes.has_value()) << by_nodes.error();
      for (const bool parallel : {false, true}) {
        const auto fused = rows(query, true, parallel);
        ASSERT_TRUE(fused.has_value()) << fused.error();
        EXPECT_EQ(*fused, *by_nodes) << (parallel ? "in parallel chunks" : "in one chunk");
      }
    }
  }

  StoredGraph stored_{GetParam(), counted_tracks(), {}, testing::index_node_types};
};

TEST_P(ColumnarCounts, WholeLabelCountsGiveThePerNodeAnswerAfterEveryWrite) {
  const auto unrated = rows(kCountQueries[0], true, false);
  ASSERT_TRUE(unrated.has_value()) << unrated.error();
  EXPECT_EQ(*unrated, (std::vector<std::string>{fmt::format("Int64({}) ", kCountedTracks - kCountedTracks / 3)}));
  const auto untitled = rows(kCountQueries[2], true, true);
  ASSERT_TRUE(untitled.has_value()) << untitled.error();
  EXPECT_EQ(*untitled, (std::vector<std::string>{fmt::format("Int64({}) ", kCountedTracks / 6)}));
  expect_fused_counts_agree("as stored");
  for (const char* write : kCountWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_fused_counts_agree(write);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, ColumnarCounts, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
