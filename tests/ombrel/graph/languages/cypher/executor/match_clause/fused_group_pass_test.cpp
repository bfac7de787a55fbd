#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/relationship_pass.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

// Counts per group node over enough group nodes and relationships that the fused grouping
// counts them by one pass over the relationship slots, against the walks and the unfused
// clauses: relationships of another type, deleted ones, self-loops and peers of other labels.
namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

using datatypes::Value;

constexpr std::uint32_t kGroups = 100;  // G nodes 0 to 99
constexpr std::uint32_t kPeers = 40;    // P nodes 100 to 139
constexpr std::uint32_t kOthers = 20;   // Q nodes 140 to 159

std::vector<FixtureNode> group_nodes() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kGroups + kPeers + kOthers; ++i) {
    const char* type = i < kGroups ? "G" : i < kGroups + kPeers ? "P" : "Q";
    nodes.push_back({type, Value::int64(i), Value::string(fmt::format("n{}", i)), {{"w", Value::int64(i % 3)}}});
  }
  return nodes;
}

// Four R from peers to every G node and two S; R from Q nodes to every third; a self-loop R on
// every tenth, R from every seventh G node to the next one and from every fifth to a peer.
std::vector<FixtureEdge> group_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      edges.push_back({kGroups + (g * 3 + k) % kPeers, g, "R", {{"w", Value::int64((g + k) % 4)}}});
    }
    for (std::uint32_t k = 0; k < 2; ++k) edges.push_back({kGroups + (g + k * 7) % kPeers, g, "S", {}});
    if (g % 3 == 0) edges.push_back({kGroups + kPeers + g % kOthers, g, "R", {{"w", Value::int64(2)}}});
    if (g % 10 == 0) edges.push_back({g, g, "R", {{"w", Value::int64(3)}}});
    if (g % 7 == 0) edges.push_back({g, (g + 1) % kGroups, "R", {}});
    if (g % 5 == 0) edges.push_back({g, kGroups + g % kPeers, "R", {}});
  }
  return edges;
}

void configure_group_graph(dir_graph::DirGraph& graph) {
  index_node_types(graph);
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

const char* const kGroupQueries[] = {
    "MATCH (g:G)<-[:R]-(p:P) RETURN g, count(*) AS n",
    "MATCH (g:G)<-[:R]-(q:Q) RETURN g, count(*) AS n",
    "MATCH (g:G)<-[:S]-(p:P) RETURN g.w AS w, count(*) AS n",
    "MATCH (g:G)<-[:R]-(p:P) RETURN g, g AS same, count(*) AS n",
    "MATCH (g:G)-[:R]->(x:G) RETURN g, count(*) AS n",
    "MATCH (g:G)-[:R]->(p:P) RETURN g, count(*) AS n",
    "MATCH (p:P)-[:S]->(g:G) RETURN count(*) AS n, g",
    "MATCH (g:G)<-[r:R]-(p:P) WHERE r.w > 1 RETURN g, count(*) AS n",
    "MATCH (g:G)<-[:R]-(x) RETURN g, count(*) AS n",
    "MATCH (g:G)<-[:R|S]-(p:P) RETURN g, count(*) AS n",
};

// The graph on each storage, every thirteenth relationship deleted after it was stored (on a
// fork, from the fork).
class FusedGroupPass : public ::testing::TestWithParam<StoredAs> {
 protected:
  void SetUp() override {
    const std::uint32_t edges = static_cast<std::uint32_t>(group_edges().size());
    for (std::uint32_t e = 0; e < edges; e += 13) {
      auto removed = stored_.graph().backend.remove_edge(e);
      EXPECT_TRUE(removed.has_value() && removed->has_value()) << "relationship " << e;
    }
  }

  std::expected<std::vector<std::string>, std::string> rows(const char* query, bool fuse) {
    static const planner::DisabledPasses kUnfused = {"fuse_relationship_bands", "fuse_match_return_aggregate"};
    session::ExecuteOptions options;
    if (!fuse) options.disabled_passes = &kUnfused;
    auto lines = debug_rows(stored_.graph(), query, options);
    if (lines) std::ranges::sort(*lines);
    return lines;
  }

  StoredGraph stored_{GetParam(), group_nodes(), group_edges(), configure_group_graph};
};

TEST_P(FusedGroupPass, GivesTheRowsOfTheUnfusedClauses) {
  const QueryParams params;
  for (const char* query : kGroupQueries) {
    SCOPED_TRACE(query);
    ast::CypherQuery planned = cypher::testing::parsed_query(query);
    planner::optimize_with_disabled(planned, stored_.graph(), params, planner::empty_disabled_set());
    EXPECT_TRUE(std::holds_alternative<ast::FusedMatchReturnAggregate>(planned.clauses.front().form));
    const auto fused = rows(query, true);
    const auto unfused = rows(query, false);
    ASSERT_TRUE(fused.has_value()) << fused.error();
    ASSERT_TRUE(unfused.has_value()) << unfused.error();
    EXPECT_FALSE(fused->empty());
    EXPECT_EQ(*fused, *unfused);
  }
}

// The pass's count of each anchor, a repeated one too, is the count of the walk from it.
TEST_P(FusedGroupPass, PassCountsWhatTheWalkFromEachAnchorCounts) {
  const dir_graph::DirGraph& graph = stored_.graph();
  if (graph.backend.node_table() == nullptr) GTEST_SKIP() << "the storage has no relationship slots to pass over";
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  std::vector<std::uint32_t> anchors;
  for (std::uint32_t g = 0; g < kGroups; ++g) anchors.push_back(g);
  anchors.insert(anchors.end(), {7, 0, 7});
  const char* const patterns[] = {"MATCH (g:G)<-[:R]-(p:P) RETURN g", "MATCH (g:G)<-[:R]-(q:Q) RETURN g",
                                  "MATCH (g:G)-[:R]->(x:G) RETURN g", "MATCH (p:P)-[:S]->(g:G) RETURN g",
                                  "MATCH (g:G)<-[:R]-(x) RETURN g"};
  for (const char* text : patterns) {
    SCOPED_TRACE(text);
    const ast::CypherQuery query = cypher::testing::parsed_query(text);
    const auto& elements = std::get<ast::MatchClause>(query.clauses.front().form).patterns.front().elements;
    const auto pattern = match_clause::relationship_pattern(elements);
    ASSERT_TRUE(pattern.has_value());
    const bool anchor_first = pattern->first->variable == "g";
    const auto counts = match_clause::count_per_anchor_by_relationship_pass(executor, *pattern, anchor_first, anchors);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    ASSERT_EQ(counts->size(), anchors.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      const std::pair<std::string, std::uint32_t> bound[] = {{"g", anchors[i]}};
      const auto walked = executor.count_simple_pattern_from_bound(bound, elements, false);
      ASSERT_TRUE(walked.has_value() && walked->has_value());
      EXPECT_EQ((*counts)[i], **walked) << "anchor " << anchors[i];
      total += (*counts)[i];
    }
    EXPECT_GT(total, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, FusedGroupPass,
                         ::testing::Values(StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                           StoredAs::Forked, StoredAs::Disk, StoredAs::Mapped),
                         [](const auto& info) { return stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
