#include "ombrel/graph/languages/cypher/executor/aggregation/folded_product.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/session/execute.hpp"

// Aggregates over a product of patterns that share no variable, taken over one pattern's rows
// and scaled by the others' counts: each answer is the one the walk over the product gives.
namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::testing::add_node;
using testing::FastPathAgainstRows;
using testing::FastPathRoad;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::PinnedAnswer;
using testing::PinnedAs;
using testing::result_text;
namespace session = ombrel::graph::session;

constexpr std::int64_t kQuarter = std::int64_t{1} << 62;

// A: integers with a gap, text and floats; B: integers of both signs; C: two nodes of 1 and a
// text; Big: integers whose sum passes 64 bits on the way and ends at 2^62 - 5.
std::vector<FixtureNode> mixed_nodes(std::uint32_t) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, Value>>>> made = {
      {"A", {{"x", Value::int64(1)}, {"t", Value::string("b")}, {"f", Value::float64(0.1)}}},
      {"A", {{"x", Value::int64(2)}, {"t", Value::string("a")}, {"f", Value::float64(0.2)}}},
      {"A", {{"t", Value::string("c")}, {"f", Value::float64(0.3)}}},
      {"A", {{"x", Value::int64(3)}, {"t", Value::string("a")}, {"f", Value::float64(-1.5)}}},
  };
  for (const std::int64_t x : {10, -4, 7}) made.push_back({"B", {{"x", Value::int64(x)}}});
  made.push_back({"C", {{"x", Value::int64(1)}, {"t", Value::string("x")}}});
  made.push_back({"C", {{"x", Value::string("one")}}});
  for (const std::int64_t x : {kQuarter, kQuarter, -kQuarter - 5}) made.push_back({"Big", {{"x", Value::int64(x)}}});
  std::vector<FixtureNode> nodes;
  for (auto& [type, properties] : made) {
    nodes.push_back({type, Value::int64(static_cast<std::int64_t>(nodes.size())), Value::null(), std::move(properties)});
  }
  return nodes;
}

std::vector<FixtureEdge> no_edges(std::uint32_t) { return {}; }

// Aggregates the fold takes over two or three patterns, an empty one among them, sums that
// pass 64 bits on the way or end past them, an aggregation a WITH, an ORDER BY or a LIMIT
// follows, float sums and means (of a property, of an expression, of negative zero) and a
// mean of integers past 64 bits.
constexpr const char* kFoldServed[] = {
    "MATCH (a:A), (b:B) RETURN count(*) AS n, count(a.x) AS c, sum(a.x) AS s, min(a.t) AS lo, max(b.x) AS hi",
    "MATCH (a:A), (b:B) RETURN avg(b.x) AS m, avg(a.x) AS ma, count(a) AS na, min(a.f) AS f",
    "MATCH (a:A), (b:B), (c:C) RETURN sum(c.x) AS s, count(c.t) AS t, max(a.t) AS hi, count(*) AS n",
    "MATCH (a:A), (e:Missing) RETURN count(*) AS n, sum(a.x) AS s, avg(a.x) AS m, min(a.t) AS lo, count(a) AS c",
    "MATCH (a:Big), (c:C) RETURN sum(a.x) AS s",
    "MATCH (a:Big), (b:B) RETURN sum(a.x) AS s",
    "MATCH (a:C), (b:B) RETURN avg(b.x) AS m",
    "MATCH (a:A), (b:B) WITH sum(a.x) AS s, max(b.x) AS m WHERE s > 0 RETURN s, m",
    "MATCH (a:A), (b:B) RETURN sum(b.x) AS s ORDER BY s LIMIT 1",
    "MATCH (a:A), (b:B) RETURN sum(a.f) AS s",
    "MATCH (a:A), (b:B) RETURN avg(a.f) AS m",
    "MATCH (a:Big), (c:C) RETURN avg(a.x) AS m",
    "MATCH (a:A), (b:B) RETURN sum(-0.0) AS z, avg(-0.0) AS m, sum(a.f * 0.5) AS h",
};

// What the product's walk keeps: an aggregate of a node, DISTINCT, an aggregate of two
// patterns, a key, a LIMIT of none.
constexpr const char* kFoldDeclined[] = {
    "MATCH (a:A), (b:B) RETURN avg(b.x) AS m, avg(a.x) AS ma, count(a) AS na, min(a.f) AS f, max(a) IS NULL AS none",
    "MATCH (a:A), (b:B) RETURN count(DISTINCT a.x) AS d",
    "MATCH (a:A), (b:B) RETURN sum(DISTINCT b.x) AS d",
    "MATCH (a:A), (b:B) RETURN sum(a.x * b.x) AS s",
    "MATCH (a:A), (b:B) RETURN a.t AS t, sum(b.x) AS s",
    "MATCH (a:A), (b:B) RETURN sum(b.x) AS s LIMIT 0",
};

constexpr PinnedAnswer kFoldPinned[] = {
    {kFoldServed[0], PinnedAs::kWhole, "n c s lo hi Int64(12) Int64(9) Int64(18) String(\"a\") Int64(10) | "},
    {kFoldServed[1], PinnedAs::kWhole, "m ma na f Float64(4.333333333333333) Float64(2.0) Int64(12) Float64(-1.5) | "},
    {kFoldServed[2], PinnedAs::kWhole, "s t hi n Int64(12) Int64(12) String(\"c\") Int64(24) | "},
    {kFoldServed[3], PinnedAs::kWhole, "n s m lo c Int64(0) Int64(0) Null Null Int64(0) | "},
    {kFoldServed[4], PinnedAs::kWhole, "s Int64(9223372036854775798) | "},
    {kFoldServed[5], PinnedAs::kWhole,
     "error: Cypher execution error: Integer overflow in sum: result is outside the 64-bit integer range"},
    {kFoldServed[7], PinnedAs::kWhole, "s m Int64(18) Int64(10) | "},
    {kFoldServed[8], PinnedAs::kWhole, "s Int64(52) | "},
    {kFoldServed[12], PinnedAs::kWhole, "z m h Float64(-0.0) Float64(-0.0) Float64(-1.3499999999999999) | "},
    {kFoldDeclined[0], PinnedAs::kWhole,
     "error: Cypher execution error: Aggregate function 'max' cannot be used outside of RETURN/WITH"},
    {kFoldDeclined[5], PinnedAs::kWhole, "s "},
};

const FastPathRoad kFoldRoad{
    .answered = folded_product_aggregations,
    .served = kFoldServed,
    .declined = kFoldDeclined,
    .writes = {},
    .pinned = kFoldPinned,
    .nodes = mixed_nodes,
    .edges = no_edges,
    .size = 0,
};

// The C nodes' x is an integer on one and a text on the other, a column that a mapped file
// cannot hold.
INSTANTIATE_TEST_SUITE_P(FoldedProduct, FastPathAgainstRows,
                         ::testing::Combine(::testing::Values(&kFoldRoad),
                                            ::testing::Values(testing::StoredAs::OwnMap, testing::StoredAs::Columnar,
                                                              testing::StoredAs::Forked, testing::StoredAs::Disk,
                                                              testing::StoredAs::Mapped)),
                         testing::fast_path_test_name);

// The statement with a WHERE that holds on every row after its MATCH, which the product is
// then walked for.
std::string walked_twin(const std::string& text) {
  const std::size_t rest = std::min(text.find(" RETURN "), text.find(" WITH "));
  return text.substr(0, rest) + " WHERE true" + text.substr(rest);
}

TEST(FoldedProduct, GivesWhatTheWalkGives) {
  testing::StoredGraph stored(testing::StoredAs::OwnMap, mixed_nodes(0), {}, testing::index_node_types);
  for (const bool folds : {true, false}) {
    for (const char* text : folds ? std::span<const char* const>(kFoldServed) : std::span<const char* const>(kFoldDeclined)) {
      SCOPED_TRACE(text);
      const std::uint64_t before = folded_product_aggregations();
      const std::string walked = result_text(stored.graph(), walked_twin(text), {});
      EXPECT_EQ(folded_product_aggregations(), before) << "the twin walked";
      EXPECT_EQ(result_text(stored.graph(), text, {}), walked);
    }
  }
}

// L holds 2^16 nodes: three patterns over it make 2^48 rows, four make 2^64, more than a count holds.
TEST(FoldedProduct, FoldsAProductNoWalkEndsAndWalksOneTooLargeToCount) {
  DirGraph graph;
  for (std::int64_t i = 0; i < (std::int64_t{1} << 16); ++i) {
    add_node(graph, "L", Value::int64(i), {{"x", Value::int64(i % 3)}});
  }
  session::ExecuteOptions options;
  options.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  EXPECT_EQ(result_text(graph, "MATCH (a:L), (b:L), (c:L) RETURN sum(a.x) AS s, max(c.x) AS m", options),
            "s m Int64(281470681743360) Int64(2) | ");  // 65535 * 2^32
  // Each partial sum is an integer below 2^53, so these double sums are exact.
  EXPECT_EQ(result_text(graph, "MATCH (a:L), (b:L), (c:L) RETURN sum(a.x * 1.0) AS s, avg(c.x) AS m", options),
            "s m Float64(281470681743360.0) Float64(0.9999847412109375) | ");
  const std::string drifting = result_text(graph, "MATCH (a:L), (b:L), (c:L) RETURN sum(c.x * 0.1) AS s", options);
  // The walk's roundings over 2^48 additions leave it a little below the exact 28147068174336.
  EXPECT_TRUE(drifting.starts_with("s Float64(281")) << drifting;
  options.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  const std::uint64_t before = folded_product_aggregations();
  const std::string walked = result_text(graph, "MATCH (a:L), (b:L), (c:L), (d:L) RETURN sum(a.x) AS s", options);
  EXPECT_TRUE(walked.starts_with("error: " + std::string(kQueryTimeoutMessage))) << walked;
  EXPECT_EQ(folded_product_aggregations(), before);
}

TEST(ExactIntSum, TimesIsExactUntil128BitsOverflow) {
  stream::aggregate::ExactIntSum sum;
  sum.add(-kQuarter);
  EXPECT_EQ(sum.times(2).value(), -2 * kQuarter);
  EXPECT_EQ(sum.times(0).value(), 0);
  EXPECT_FALSE(sum.times(3).value().has_value());
  stream::aggregate::ExactIntSum wide;
  for (int i = 0; i < 4; ++i) wide.add(kQuarter);  // 2^64, held in 128 bits
  EXPECT_FALSE(wide.times(1).value().has_value());
  stream::aggregate::ExactIntSum back = wide.times(1);
  back.add(std::numeric_limits<std::int64_t>::min());
  back.add(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(back.value(), 0);
  EXPECT_FALSE(wide.times(std::uint64_t{1} << 63).value().has_value());  // 2^127: past 128 bits
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::aggregation
