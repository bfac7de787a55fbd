#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

// A fused count over more anchors than one thread counts alone is counted on the query pool: its
// total must be the one the unfused clauses give, and the one counted by hand, whatever the
// number of query threads and on every storage.
namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

using datatypes::Value;

constexpr std::uint32_t kCountedAnchors = 20'000;  // A nodes 0 to 19,999
constexpr std::uint32_t kCountedPeers = 30;        // P nodes after them
constexpr std::uint32_t kCountedOthers = 10;       // Q nodes after those
// The longest a child counting under one worker count may take.
constexpr unsigned kChildSeconds = 120;

std::vector<FixtureNode> anchor_nodes() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kCountedAnchors + kCountedPeers + kCountedOthers; ++i) {
    const char* type = i < kCountedAnchors ? "A" : i < kCountedAnchors + kCountedPeers ? "P" : "Q";
    nodes.push_back({type, Value::int64(i), Value::string(fmt::format("n{}", i)), {}});
  }
  return nodes;
}

// R to a peer from three anchors in four, a second one from every eighth; S to a Q node from
// every third anchor, R to one from every fifth; the last anchors have none at all.
std::vector<FixtureEdge> anchor_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t a = 0; a < kCountedAnchors - 100; ++a) {
    if (a % 4 != 0) edges.push_back({a, kCountedAnchors + a % kCountedPeers, "R", {}});
    if (a % 8 == 1) edges.push_back({a, kCountedAnchors + (a + 7) % kCountedPeers, "R", {}});
    if (a % 3 == 0) edges.push_back({a, kCountedAnchors + kCountedPeers + a % kCountedOthers, "S", {}});
    if (a % 5 == 0) edges.push_back({a, kCountedAnchors + kCountedPeers + a % kCountedOthers, "R", {}});
  }
  return edges;
}

// The anchors with an R to a peer, and those relationships, counted from the edge list.
std::pair<std::int64_t, std::int64_t> counted_by_hand() {
  std::vector<int> per_anchor(kCountedAnchors, 0);
  for (const FixtureEdge& e : anchor_edges()) {
    if (e.type == "R" && e.target >= kCountedAnchors && e.target < kCountedAnchors + kCountedPeers) ++per_anchor[e.source];
  }
  std::pair<std::int64_t, std::int64_t> counts{0, 0};
  for (const int n : per_anchor) {
    counts.first += n > 0 ? 1 : 0;
    counts.second += n;
  }
  return counts;
}

void configure_anchor_graph(dir_graph::DirGraph& graph) {
  index_node_types(graph);
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

std::string rows_text(const dir_graph::DirGraph& graph, const std::string& query, bool fuse) {
  static const planner::DisabledPasses kUnfused = {"fuse_match_return_aggregate"};
  session::ExecuteOptions options;
  if (!fuse) options.disabled_passes = &kUnfused;
  auto lines = debug_rows(graph, query, options);
  if (!lines) return "error: " + lines.error();
  std::string text;
  for (const std::string& line : *lines) text += line + "\n";
  return text;
}

// Zero when every storage, under `workers` query threads, gives each count as the hand does,
// fused and unfused; else the number of counts that differ.
int disagreements(const char* workers) {
  alarm(kChildSeconds);  // a child that hangs is ended by SIGALRM, which the parent reports
  setenv("OMBREL_QUERY_THREADS", workers, 1);
  const auto [anchors, relationships] = counted_by_hand();
  const std::pair<std::string, std::int64_t> queries[] = {
      {"MATCH (a:A)-[:R]->(:P) RETURN count(DISTINCT a) AS n", anchors},
      {"MATCH (a:A)-[:R]->(p:P) RETURN count(*) AS n", relationships},
      {"MATCH (p:P)<-[:R]-(a:A) RETURN count(DISTINCT a) AS n", anchors},
  };
  int differing = 0;
  for (const StoredAs storage : kEveryStorage) {
    StoredGraph stored(storage, anchor_nodes(), anchor_edges(), configure_anchor_graph);
    for (const auto& [query, count] : queries) {
      const auto expected = rows_text(stored.graph(), fmt::format("RETURN {} AS n", count), true);
      for (const bool fuse : {true, false}) {
        const std::string got = rows_text(stored.graph(), query, fuse);
        if (got == expected) continue;
        ++differing;
        fmt::print(stderr, "{} on {} (fused {}): {} against {}\n", query, stored_as_test_name(storage), fuse, got,
                   expected);
      }
    }
  }
  if (core::parallel::pool() == nullptr || core::parallel::pool()->worker_count() != std::stoul(workers)) ++differing;
  return differing;
}

TEST(PooledAnchorCountsDeathTest, CountWhatTheUnfusedClausesAndTheHandCountWithAnyWorkerCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // each child builds its own pool
  for (const char* workers : {"1", "2", "8"}) {
    SCOPED_TRACE(workers);
    EXPECT_EXIT(std::exit(disagreements(workers)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
