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

// Path counts walked from the group node give the rows of the matched paths counted by the
// clauses they stand for, on every storage and after writes that leave vacant slots.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// Enough tracks that the group nodes fall in many chunks of the pool.
constexpr std::uint32_t kPathTracks = 300;
constexpr std::uint32_t kPathGenres = 7;

// Genres first (the last two share a name, so a property group spans two nodes), then tracks.
std::vector<FixtureNode> path_nodes() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t g = 0; g < kPathGenres; ++g) {
    const std::uint32_t name = std::min(g, kPathGenres - 2);
    nodes.push_back({"G", Value::string(fmt::format("g{}", g)), Value::null(),
                     {{"name", Value::string(fmt::format("genre {}", name))}, {"kind", Value::int64(1)}}});
  }
  for (std::uint32_t i = 0; i < kPathTracks; ++i) {
    nodes.push_back({"T", Value::string(fmt::format("t{}", i)), Value::null(),
                     {{"n", Value::int64(i)}, {"band", Value::int64(i % 4)}, {"kind", Value::int64(2)}}});
  }
  return nodes;
}

std::uint32_t path_track(std::uint32_t i) { return kPathGenres + i % kPathTracks; }

// Each track in one genre, some in two or three; similar tracks on three strides, with self
// loops, repeated relationships and relationships both ways.
std::vector<FixtureEdge> path_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < kPathTracks; ++i) {
    edges.push_back({path_track(i), i % (kPathGenres - 1), "IN", {}});
    if (i % 10 == 3) edges.push_back({path_track(i), kPathGenres - 1, "IN", {}});
    if (i % 7 == 0) edges.push_back({path_track(i), (i + 1) % (kPathGenres - 1), "IN", {}});
    for (const std::uint32_t stride : {1u, 6u, 13u}) edges.push_back({path_track(i), path_track(i + stride), "SIM", {}});
    edges.push_back({path_track(i), path_track(i * 7 + 1), "SIM", {}});
    if (i % 25 == 0) edges.push_back({path_track(i), path_track(i), "SIM", {}});
    if (i % 9 == 0) edges.push_back({path_track(i), path_track(i + 1), "SIM", {}});
    if (i % 11 == 0) edges.push_back({path_track(i + 1), path_track(i), "SIM", {}});
  }
  return edges;
}

constexpr const char* kPathQueries[] = {
    ("MATCH (g:G)<-[:IN]-(t:T)-[:SIM]->(u:T)-[:IN]->(g) WHERE u <> t "
     "RETURN g.name AS genre, count(*) AS links, count(DISTINCT u) AS tracks"),
    ("MATCH (g:G)<-[:IN]-(t:T)-[:SIM]->(u:T)-[:IN]->(g) RETURN g.name AS genre, count(*) AS links, "
     "count(DISTINCT u) AS tracks, count(DISTINCT t) AS sources"),
    ("MATCH (g:G)<-[:IN]-(t:T)-[:SIM]-(u:T)-[:IN]->(g) RETURN g AS genre, g.name AS name, count(u) AS links, "
     "count(DISTINCT t) AS tracks"),
    "MATCH (t:T)-[:SIM]->(u:T)-[:IN]->(g:G) RETURN g.name AS genre, count(*) AS n, count(DISTINCT t) AS d",
    "MATCH (g:G)-[:IN]-(t:T)-[:SIM]->(u)-[:IN]-(g) WHERE t <> u RETURN g.name AS genre, count(*) AS n",
    "MATCH (t:T)-[:SIM]-(u:T)-[:SIM]-(t) RETURN t.band AS band, count(*) AS n, count(DISTINCT u) AS d",
    "MATCH (t:T)-[:SIM]->(u:T)<-[:SIM]-(t) RETURN t.band AS band, count(*) AS n, count(DISTINCT t) AS d",
    ("MATCH (t:T)-[:SIM]->(u:T)-[:SIM]->(v:T)-[:SIM]->(t) WHERE u <> v RETURN t.band AS band, count(*) AS n, "
     "count(DISTINCT v) AS d"),
    ("MATCH (g {kind: 1})<-[:IN]-(t)-[:SIM]->(u)-[:SIM]->(v)-[:IN]->(g) WHERE t <> v AND u <> t "
     "RETURN g.name AS genre, count(*) AS n, count(DISTINCT v) AS d"),
    ("MATCH (t:T)-[:SIM]->(u:T)-[:SIM]->(v:T)-[:SIM]->(w:T)-[:SIM]->(t) RETURN t AS track, count(*) AS n, "
     "count(DISTINCT w) AS d"),
    "MATCH (g:G)<-[:IN]-(t:T)-[:SIM]->(u:T)-[:IN]->(g) WHERE g <> g RETURN g.name AS genre, count(*) AS n",
};

// The writes, in order, each followed by every query: deletes that leave vacant slots, tracks
// created into them with relationships of their own, and relationships removed.
constexpr const char* kPathWrites[] = {
    "MATCH (t:T) WHERE t.n % 5 = 2 DETACH DELETE t",
    ("MATCH (g:G {name: 'genre 1'}) UNWIND range(1, 12) AS i CREATE (t:T {n: 1000 + i, band: i % 4})-[:IN]->(g) "
     "CREATE (t)-[:SIM]->(t)"),
    "MATCH (a:T), (b:T) WHERE a.n >= 1000 AND b.n % 17 = 0 CREATE (a)-[:SIM]->(b), (b)-[:SIM]->(a)",
    "MATCH (:T)-[r:SIM]->(u:T) WHERE u.n % 3 = 0 DELETE r",
};

class PathAggregate : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const char* query, bool fuse) {
    const planner::DisabledPasses disabled = {"fuse_path_aggregate"};
    session::ExecuteOptions options;
    if (!fuse) options.disabled_passes = &disabled;
    auto lines = testing::debug_rows(stored_.graph(), query, options);
    if (lines) std::ranges::sort(*lines);
    return lines;
  }

  void expect_paths_agree(const std::string& state) {
    const planner::QueryParams params;
    for (const char* query : kPathQueries) {
      SCOPED_TRACE(fmt::format("{}: {}", state, query));
      ast::CypherQuery planned = cypher::testing::parsed_query(query);
      planner::optimize_with_disabled(planned, stored_.graph(), params, planner::empty_disabled_set());
      EXPECT_TRUE(std::holds_alternative<ast::FusedPathAggregate>(planned.clauses.front().form))
          << "the planner fuses the path";
      const auto unfused = rows(query, false);
      ASSERT_TRUE(unfused.has_value()) << unfused.error();
      const auto fused = rows(query, true);
      ASSERT_TRUE(fused.has_value()) << fused.error();
      EXPECT_EQ(*fused, *unfused);
    }
  }

  StoredGraph stored_{GetParam(), path_nodes(), path_edges(), testing::index_node_types};
};

TEST_P(PathAggregate, PathCountsGiveTheMatchedRowsCountsAfterEveryWrite) {
  expect_paths_agree("as stored");
  for (const char* write : kPathWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_paths_agree(write);
  }
}

// Genres x and y, tracks a, b and c in x, c in y too; a -> b twice, a -> a, b -> c, c -> a.
const std::vector<FixtureNode> kCycleNodes = {
    {"G", Value::string("x"), Value::null(), {{"k", Value::int64(1)}}},
    {"G", Value::string("y"), Value::null(), {{"k", Value::int64(2)}}},
    {"T", Value::string("a"), Value::null(), {{"k", Value::int64(10)}}},
    {"T", Value::string("b"), Value::null(), {{"k", Value::int64(11)}}},
    {"T", Value::string("c"), Value::null(), {{"k", Value::int64(12)}}},
};
const std::vector<FixtureEdge> kCycleEdges = {
    {2, 0, "IN", {}},  {3, 0, "IN", {}},  {4, 0, "IN", {}},  {4, 1, "IN", {}},
    {2, 3, "SIM", {}}, {2, 3, "SIM", {}}, {2, 2, "SIM", {}}, {3, 4, "SIM", {}}, {4, 2, "SIM", {}},
};

// The counts a reader works out by hand: a relationship is used once in a path, so a's self
// loop cannot close on x through the relationship a's path began with, and a -> b closes on a
// only through the other of its two relationships.
TEST(PathAggregateCounts, EachRelationshipOnceInAPath) {
  struct Case {
    const char* query;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"MATCH (g:G)<-[:IN]-(t:T)-[:SIM]->(u:T)-[:IN]->(g) RETURN g.k, count(*), count(DISTINCT u)",
       {"Int64(1) Int64(4) Int64(3) "}},
      {"MATCH (g:G)<-[:IN]-(t:T)-[:SIM]->(u:T)-[:IN]->(g) WHERE t <> u RETURN g.k, count(*), count(DISTINCT t)",
       {"Int64(1) Int64(4) Int64(3) "}},
      {"MATCH (t:T)-[:SIM]->(u:T)<-[:SIM]-(t) RETURN t.k, count(*), count(DISTINCT u)", {"Int64(10) Int64(2) Int64(1) "}},
      {"MATCH (t:T)-[:SIM]-(u:T)-[:SIM]-(t) RETURN t.k, count(*)",
       {"Int64(10) Int64(2) ", "Int64(11) Int64(2) "}},
      {"MATCH (t:T)-[:SIM]->(u:T)-[:IN]->(g:G) RETURN g.k, count(*), count(DISTINCT t), count(DISTINCT u)",
       {"Int64(1) Int64(5) Int64(3) Int64(3) ", "Int64(2) Int64(1) Int64(1) Int64(1) "}},
  };
  for (const StoredAs storage : testing::kEveryStoredAs) {
    StoredGraph stored(storage, kCycleNodes, kCycleEdges, testing::index_node_types);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", testing::stored_as_name(storage), c.query));
      auto outcome = session::execute_read(stored.graph(), c.query, session::ExecuteOptions{});
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
      std::vector<std::string> lines;
      for (const auto& row : outcome->result.rows) {
        std::string line;
        for (const Value& value : row) line += datatypes::debug_string(value) + ' ';
        lines.push_back(std::move(line));
      }
      std::ranges::sort(lines);
      EXPECT_EQ(lines, c.rows);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, PathAggregate, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
