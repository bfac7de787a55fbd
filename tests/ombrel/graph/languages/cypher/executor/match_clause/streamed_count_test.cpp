#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/session/execute.hpp"

// A leading MATCH whose RETURN only counts its matches counts them as the engine makes them:
// the same counts and columns as the rows would give, within a memory budget the rows exceed.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FastPathAgainstRows;
using testing::FastPathRoad;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;
namespace session = ombrel::graph::session;

// `nodes` P nodes; the odd ones have k = 1.
std::vector<FixtureNode> ring_nodes(std::uint32_t nodes) {
  std::vector<FixtureNode> made;
  for (std::uint32_t i = 0; i < nodes; ++i) made.push_back({"P", Value::int64(i), Value::null(), {{"k", Value::int64(i % 2)}}});
  return made;
}

// The P nodes on a ring of R, each also joined by S to the node a third of the way round, and
// node 0 to itself.
std::vector<FixtureEdge> ring_edges(std::uint32_t nodes) {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    edges.push_back({i, (i + 1) % nodes, "R", {}});
    edges.push_back({i, (i + nodes / 3) % nodes, "S", {}});
  }
  edges.push_back({0, 0, "R", {}});
  return edges;
}

// After an UNWIND the MATCH drives from a row and makes its rows, which RETURN counts.
constexpr const char* kCountServed[] = {
    "MATCH p = (a)-[*1..4]-(b) RETURN count(p)",
    "MATCH p = (a)-[*1..4]-(b) RETURN count(p) AS paths, count(*) AS rows, count(b)",
    "MATCH (a:P)-[r*1..3]->(b) RETURN count(r) AS n",
    "MATCH (a:P {k: 1})-[*0..3]-(b) RETURN count(a) AS n",
    "MATCH (a)-[:R*1..2]-(a) RETURN count(*) AS n",
    "MATCH p = (a:P) RETURN count(p) AS n",
    "MATCH (a:Missing)-[*1..2]-(b) RETURN count(*) AS n",
    "MATCH p = (a)-[:R*1..3]->(b)-[:S]->(c) RETURN count(p) AS n",
};

// Counts the RETURN groups or orders, a count beside another aggregate, and counts the planner
// gives to its own roads (a two-hop count, a label's count).
constexpr const char* kCountDeclined[] = {
    "MATCH (a)-[:R]->(b)<-[:S]-(c) RETURN count(*) AS n",
    "MATCH (a:P) RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) RETURN a.k AS k, count(*) AS n",
    "MATCH (a:P)-[:R*1..2]->(b) RETURN count(*) AS n ORDER BY n",
    "MATCH (a:P)-[:S]->(b) RETURN count(*) AS n, sum(b.k) AS s",
};

const FastPathRoad kCountRoad{
    .answered = +[] { return leading_shortcut_served(LeadingShortcut::kStreamedCount); },
    .served = kCountServed,
    .declined = kCountDeclined,
    .writes = {},
    .pinned = {},
    .nodes = ring_nodes,
    .edges = ring_edges,
    .size = 30,
};

INSTANTIATE_TEST_SUITE_P(StreamedMatchCount, FastPathAgainstRows,
                         testing::on_every_storage(kCountRoad),
                         testing::fast_path_test_name);

TEST(StreamedMatchCount, AFrontierTooLargeToExpandAtOnceCountsWhatTheRowsCount) {
  StoredGraph stored(StoredAs::OwnMap, ring_nodes(8'500), ring_edges(8'500), testing::index_node_types);
  for (const std::string text : {"MATCH p = (a)-[*1..2]-(b) RETURN count(p) AS n",
                                 "MATCH p = (a)-[:R]->(b)-[:S]-(c) RETURN count(p) AS n"}) {
    SCOPED_TRACE(text);
    const std::string from_rows = testing::expect_road_answer(kCountRoad, stored.graph(), text, true, {});
    EXPECT_FALSE(from_rows.starts_with("error")) << from_rows;
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryShowsWhatIsHeld = false;
#else
constexpr bool kResidentMemoryShowsWhatIsHeld = true;
#endif

TEST(StreamedMatchCount, CountsPathsTheRowsWouldNotFitTheBudgetFor) {
  if (!kResidentMemoryShowsWhatIsHeld) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
  StoredGraph stored(StoredAs::OwnMap, ring_nodes(300), ring_edges(300), testing::index_node_types);
  const auto& graph = stored.graph();
  session::ExecuteOptions options;
  options.max_memory_mb = 64;
  const std::string count = "MATCH p = (a)-[*1..7]-(b) RETURN count(p) AS n";
  const std::uint64_t before = kCountRoad.answered();
  const std::string streamed = testing::result_text(graph, count, options);
  EXPECT_FALSE(streamed.starts_with("error")) << streamed;
  EXPECT_EQ(kCountRoad.answered(), before + 1) << "the streamed count answered";
  const std::string from_rows = testing::road_reference_text(kCountRoad, graph, count, options);
  EXPECT_TRUE(from_rows.starts_with("error: Cypher execution error: Query used more than 64 MiB")) << from_rows;
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
