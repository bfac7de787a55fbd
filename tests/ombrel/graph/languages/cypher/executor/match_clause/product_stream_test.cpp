#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/session/execute.hpp"

// Aggregates over a MATCH of patterns that share no variable fold the product a row at a time:
// the same rows as the product held whole gives, within a memory budget the product exceeds.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FastPathAgainstRows;
using testing::FastPathRoad;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::PinnedAnswer;
using testing::PinnedAs;
using testing::StoredAs;
using testing::StoredGraph;
namespace session = ombrel::graph::session;

// `nodes` P nodes with k = i mod 3 and a name, then two Q nodes.
std::vector<FixtureNode> product_nodes(std::uint32_t nodes) {
  std::vector<FixtureNode> made;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    made.push_back({"P", Value::int64(i), Value::null(),
                    {{"k", Value::int64(i % 3)}, {"name", Value::string("p" + std::to_string(i))}}});
  }
  made.push_back({"Q", Value::int64(1000), Value::null(), {{"w", Value::float64(0.5)}}});
  made.push_back({"Q", Value::int64(1001), Value::null(), {}});
  return made;
}

// A chain of R between the P nodes.
std::vector<FixtureEdge> product_edges(std::uint32_t nodes) {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i + 1 < nodes; ++i) edges.push_back({i, i + 1, "R", {}});
  return edges;
}

// After an UNWIND the MATCH drives from a row and makes every row of the product; the last one
// fails as the held product fails.
constexpr const char* kProductServed[] = {
    "MATCH (a:P), (b:Q) RETURN count(b.w) AS n, sum(a.k) AS s, avg(b.w) AS m",
    "MATCH (a:P), (b:P) RETURN min(a.k - b.k) AS lo, max(a.name) AS hi, sum(a.k * b.k) AS s",
    "MATCH (a:P), (b:P) RETURN a.k AS k, count(*) AS n, sum(b.k) AS s",
    "MATCH (a:P), (b:P) WHERE a.k < b.k RETURN count(*) AS n, count(DISTINCT a) AS d",
    "MATCH (a:P)-[:R]->(x), (b:Q) RETURN count(*) AS n, sum(x.k) AS s",
    "MATCH (a:P), (b:Missing) RETURN count(*) AS n, sum(a.k) AS s",
    "MATCH (a:P), (b:P) WITH a.k AS k, count(*) AS n WHERE n > 10 RETURN k, n",
    "MATCH (a:P), (b:P) RETURN b.k AS k, count(*) AS n ORDER BY k DESC LIMIT 2",
    "MATCH (a:P), (b:P), (c:Q) RETURN count(a) AS n, count(c.w) AS w",
    "MATCH (a:P), (b:P) RETURN sum(a.k + 9223372036854775000) AS s",
};

// Products with nothing to aggregate, one pattern alone, and a count of the product's rows alone,
// which the streamed count answers.
constexpr const char* kProductDeclined[] = {
    "MATCH (a:P), (b:P), (c:P) RETURN count(*) AS n",
    "MATCH (a:P), (b:Q) RETURN a.name AS x, b.w AS w ORDER BY x, w LIMIT 5",
    "MATCH (a:P)-[:R]->(b) RETURN sum(b.k) AS s, max(a.name) AS hi",
};

constexpr PinnedAnswer kProductPinned[] = {
    {kProductServed[9], PinnedAs::kStart, "error: Cypher execution error: Integer overflow"},
};

const FastPathRoad kProductRoad{
    .answered = +[] { return leading_shortcut_served(LeadingShortcut::kProduct); },
    .served = kProductServed,
    .declined = kProductDeclined,
    .writes = {},
    .pinned = kProductPinned,
    .nodes = product_nodes,
    .edges = product_edges,
    .size = 12,
};

INSTANTIATE_TEST_SUITE_P(ProductAggregation, FastPathAgainstRows,
                         testing::on_every_storage(kProductRoad),
                         testing::fast_path_test_name);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kProductMemoryShowsWhatIsHeld = false;
#else
constexpr bool kProductMemoryShowsWhatIsHeld = true;
#endif

TEST(ProductAggregation, FoldsAProductTheBudgetCouldNotHold) {
  if (!kProductMemoryShowsWhatIsHeld) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
  StoredGraph stored(StoredAs::OwnMap, product_nodes(60), product_edges(60), testing::index_node_types);
  const auto& graph = stored.graph();
  session::ExecuteOptions options;
  options.max_memory_mb = 64;
  struct Case {
    std::string query;
    std::string result;
    LeadingShortcut road;
  };
  const Case cases[] = {
      {"MATCH (a:P), (b:P), (c:P), (d:P) RETURN count(*) AS n", "n Int64(12960000) | ", LeadingShortcut::kStreamedCount},
      {"MATCH (a:P), (b:P), (c:P) RETURN sum(a.k + b.k + c.k) AS s, max(c.k) AS m", "s m Int64(648000) Int64(2) | ",
       LeadingShortcut::kProduct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::uint64_t before = leading_shortcut_served(c.road);
    EXPECT_EQ(testing::result_text(graph, c.query, options), c.result);
    EXPECT_EQ(leading_shortcut_served(c.road), before + 1) << "the road answered";
  }
  const std::string held = testing::road_reference_text(kProductRoad, graph, cases[0].query, options);
  EXPECT_TRUE(held.starts_with("error: Cypher execution error: Query used more than 64 MiB")) << held;
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
