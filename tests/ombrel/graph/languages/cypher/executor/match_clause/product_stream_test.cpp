#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/session/execute.hpp"

// Aggregates over a MATCH of patterns that share no variable fold the product a row at a time:
// the same rows as the product held whole gives, within a memory budget the product exceeds.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
namespace session = ombrel::graph::session;

// `nodes` P nodes with k = i mod 3 and a name, a chain of R between them, and two Q nodes.
DirGraph product_graph(std::uint32_t nodes) {
  DirGraph graph;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    dir_graph::testing::add_node(graph, "P", Value::int64(i),
                                 {{"k", Value::int64(i % 3)}, {"name", Value::string("p" + std::to_string(i))}});
  }
  for (std::uint32_t i = 0; i + 1 < nodes; ++i) dir_graph::testing::add_edge(graph, i, i + 1, "R");
  dir_graph::testing::add_node(graph, "Q", Value::int64(1000), {{"w", Value::float64(0.5)}});
  dir_graph::testing::add_node(graph, "Q", Value::int64(1001), {});
  return graph;
}


TEST(ProductAggregation, GivesWhatTheHeldProductGives) {
  const std::vector<std::string> queries = {
      "MATCH (a:P), (b:P), (c:P) RETURN count(*) AS n",
      "MATCH (a:P), (b:Q) RETURN count(b.w) AS n, sum(a.k) AS s, avg(b.w) AS m",
      "MATCH (a:P), (b:P) RETURN min(a.k - b.k) AS lo, max(a.name) AS hi, sum(a.k * b.k) AS s",
      "MATCH (a:P), (b:P) RETURN a.k AS k, count(*) AS n, sum(b.k) AS s",
      "MATCH (a:P), (b:P) WHERE a.k < b.k RETURN count(*) AS n, count(DISTINCT a) AS d",
      "MATCH (a:P)-[:R]->(x), (b:Q) RETURN count(*) AS n, sum(x.k) AS s",
      "MATCH (a:P), (b:Missing) RETURN count(*) AS n, sum(a.k) AS s",
      "MATCH (a:P), (b:P) WITH a.k AS k, count(*) AS n WHERE n > 10 RETURN k, n",
      "MATCH (a:P), (b:P) RETURN b.k AS k, count(*) AS n ORDER BY k DESC LIMIT 2",
      "MATCH (a:P), (b:P), (c:Q) RETURN count(a) AS n, count(c.w) AS w",
  };
  DirGraph graph = product_graph(12);
  for (const std::string& text : queries) {
    SCOPED_TRACE(text);
    // After an UNWIND the MATCH drives from a row and makes every row of the product.
    const std::string held = testing::rows_road_text(graph, text, {});
    EXPECT_FALSE(held.starts_with("error")) << held;
    EXPECT_EQ(testing::result_text(graph, text, {}), held);
  }
}

TEST(ProductAggregation, FailsAsTheHeldProductFails) {
  DirGraph graph = product_graph(4);
  const std::string text = "MATCH (a:P), (b:P) RETURN sum(a.k + 9223372036854775000) AS s";
  const std::string held = testing::rows_road_text(graph, text, {});
  EXPECT_TRUE(held.starts_with("error")) << held;
  EXPECT_EQ(testing::result_text(graph, text, {}), held);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kProductMemoryShowsWhatIsHeld = false;
#else
constexpr bool kProductMemoryShowsWhatIsHeld = true;
#endif

TEST(ProductAggregation, FoldsAProductTheBudgetCouldNotHold) {
  if (!kProductMemoryShowsWhatIsHeld) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
  DirGraph graph = product_graph(60);
  session::ExecuteOptions options;
  options.max_memory_mb = 64;
  struct Case {
    std::string query;
    std::string result;
  };
  const Case cases[] = {
      {"MATCH (a:P), (b:P), (c:P), (d:P) RETURN count(*) AS n", "n Int64(12960000) | "},
      {"MATCH (a:P), (b:P), (c:P) RETURN sum(a.k + b.k + c.k) AS s, max(c.k) AS m", "s m Int64(648000) Int64(2) | "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(testing::result_text(graph, c.query, options), c.result);
  }
  const std::string held = testing::rows_road_text(graph, cases[0].query, options);
  EXPECT_TRUE(held.starts_with("error: Cypher execution error: Query used more than 64 MiB")) << held;
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
