#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/session/execute.hpp"

// A leading MATCH whose RETURN only counts its matches counts them as the engine makes them:
// the same counts and columns as the rows would give, within a memory budget the rows exceed.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
namespace session = ombrel::graph::session;

// `nodes` P nodes on a ring, each also joined to the node a third of the way round, and node 0
// to itself; the odd nodes have k = 1.
DirGraph streamed_ring(std::uint32_t nodes) {
  DirGraph graph;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    dir_graph::testing::add_node(graph, "P", Value::int64(i), {{"k", Value::int64(i % 2)}});
  }
  for (std::uint32_t i = 0; i < nodes; ++i) {
    dir_graph::testing::add_edge(graph, i, (i + 1) % nodes, "R");
    dir_graph::testing::add_edge(graph, i, (i + nodes / 3) % nodes, "S");
  }
  dir_graph::testing::add_edge(graph, 0, 0, "R");
  return graph;
}


TEST(StreamedMatchCount, CountsWhatTheRowsCount) {
  const std::vector<std::string> counts = {
      "MATCH p = (a)-[*1..4]-(b) RETURN count(p)",
      "MATCH p = (a)-[*1..4]-(b) RETURN count(p) AS paths, count(*) AS rows, count(b)",
      "MATCH (a:P)-[r*1..3]->(b) RETURN count(r) AS n",
      "MATCH (a:P {k: 1})-[*0..3]-(b) RETURN count(a) AS n",
      "MATCH (a)-[:R]->(b)<-[:S]-(c) RETURN count(*) AS n",
      "MATCH (a)-[:R*1..2]-(a) RETURN count(*) AS n",
      "MATCH p = (a:P) RETURN count(p) AS n",
      "MATCH (a:P) RETURN count(*) AS n",
      "MATCH (a:Missing)-[*1..2]-(b) RETURN count(*) AS n",
      "MATCH p = (a)-[:R*1..3]->(b)-[:S]->(c) RETURN count(p) AS n",
  };
  DirGraph graph = streamed_ring(30);
  for (const std::string& text : counts) {
    SCOPED_TRACE(text);
    // After an UNWIND the MATCH drives from a row and makes its rows, which RETURN counts.
    const std::string from_rows = testing::rows_road_text(graph, text, {});
    EXPECT_FALSE(from_rows.starts_with("error")) << from_rows;
    EXPECT_EQ(testing::result_text(graph, text, {}), from_rows);
  }
}

TEST(StreamedMatchCount, AFrontierTooLargeToExpandAtOnceCountsWhatTheRowsCount) {
  DirGraph graph = streamed_ring(8'500);
  for (const std::string text : {"MATCH p = (a)-[*1..2]-(b) RETURN count(p) AS n",
                                 "MATCH p = (a)-[:R]->(b)-[:S]-(c) RETURN count(p) AS n"}) {
    SCOPED_TRACE(text);
    const std::string from_rows = testing::rows_road_text(graph, text, {});
    EXPECT_FALSE(from_rows.starts_with("error")) << from_rows;
    EXPECT_EQ(testing::result_text(graph, text, {}), from_rows);
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryShowsWhatIsHeld = false;
#else
constexpr bool kResidentMemoryShowsWhatIsHeld = true;
#endif

TEST(StreamedMatchCount, CountsPathsTheRowsWouldNotFitTheBudgetFor) {
  if (!kResidentMemoryShowsWhatIsHeld) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
  DirGraph graph = streamed_ring(300);
  session::ExecuteOptions options;
  options.max_memory_mb = 64;
  const std::string count = "MATCH p = (a)-[*1..7]-(b) RETURN count(p) AS n";
  const std::string streamed = testing::result_text(graph, count, options);
  EXPECT_FALSE(streamed.starts_with("error")) << streamed;
  const std::string from_rows = testing::rows_road_text(graph, count, options);
  EXPECT_TRUE(from_rows.starts_with("error: Cypher execution error: Query used more than 64 MiB")) << from_rows;
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
