#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/folded_product.hpp"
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

// F: doubles whose sums round differently in every order (1e16 takes 1.0 as a tie), numbers
// of both kinds, -0.0, and 2^62 on one node; G: tenths, and the least integer on its first
// node, so that t * 2 and u - 1 fail.
dir_graph::DirGraph float_product_graph() {
  dir_graph::DirGraph graph;
  const double fs[] = {1e16, 1.0, 0.1, -0.3, 3.0, -1e16, 2.5e-7, 7.0};
  std::int64_t id = 0;
  for (std::size_t i = 0; i < std::size(fs); ++i) {
    const Value m = i % 2 == 0 ? Value::int64(static_cast<std::int64_t>(i) + 1) : Value::float64(fs[i] / 3);
    std::vector<std::pair<std::string, Value>> props = {
        {"f", Value::float64(fs[i])}, {"m", m}, {"z", Value::float64(-0.0)}};
    if (i == 5) props.emplace_back("t", Value::int64(std::int64_t{1} << 62));
    dir_graph::testing::add_node(graph, "F", Value::int64(id++), props);
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<std::pair<std::string, Value>> props = {{"g", Value::float64(0.1 * i)}};
    if (i == 0) props.emplace_back("u", Value::int64(std::numeric_limits<std::int64_t>::min()));
    dir_graph::testing::add_node(graph, "G", Value::int64(id++), props);
  }
  return graph;
}

TEST(ProductAggregation, FoldsDoubleSumsToTheRowsOwnBits) {
  const std::vector<std::string> queries = {
      "MATCH (a:F), (b:G), (c:G) RETURN sum(a.f) AS s, avg(a.f) AS m, min(a.f) AS lo, max(a.m) AS hi",
      "MATCH (b:G), (a:F), (c:G) RETURN sum(a.f * 1.0) AS s, avg(-a.f) AS m, sum(b.g) AS g, count(a.m) AS c",
      "MATCH (b:G), (c:G), (a:F) RETURN sum(a.f) AS s, avg(a.m) AS m, sum(a.m) AS sm, sum(c.g / 3) AS g",
      "MATCH (a:F), (b:G) RETURN sum(0.1) AS s, avg(1.5) AS m, sum(a.z) AS z, avg(a.z) AS mz",
      "MATCH (a:F), (b:G) RETURN sum(a.t * 2) AS x",
      "MATCH (a:F), (b:G) RETURN sum(a.t * 2) AS x, sum(b.u - 1) AS y",
      "MATCH (b:G), (a:F) RETURN sum(b.u - 1) AS y, sum(a.t * 2) AS x",
  };
  const dir_graph::DirGraph graph = float_product_graph();
  for (const std::string& text : queries) {
    const std::uint64_t before = aggregation::folded_product_aggregations();
    testing::expect_rows_answer(graph, text, "F and G");
    // A failing argument ends the fold before it counts.
    if (text.find(".t") == std::string::npos) {
      EXPECT_EQ(aggregation::folded_product_aggregations(), before + 2) << "folded in one chunk and in parallel";
    }
  }
}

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
      // Every partial sum is a small multiple of 0.5, so the walk's double sum is exact.
      {"MATCH (a:P), (b:P), (c:P), (d:P) RETURN sum(d.k * 0.5) AS s, avg(a.k) AS m",
       "s m Float64(6480000.0) Float64(1.0) | ", LeadingShortcut::kProduct},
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
