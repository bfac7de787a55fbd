/*
 * Runs centrality and community procedures as CALL statements over small graphs and checks the
 * rows they return. Queries go through read_call() to execute_read(), and call_column() or
 * call_scores() then pulls one column out of the result, so many checks depend on row order as
 * well as on values. The tests cover column naming, parameter kinds, the rows per community level,
 * and empty input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../algorithms/community_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using algorithms::testing::community_graph;
using algorithms::testing::HopStorage;
using datatypes::Value;

std::expected<ExecuteOutcome, datatypes::OmError> read_call(const dir_graph::DirGraph& graph, std::string_view text) {
  return execute_read(graph, text, ExecuteOptions{});
}

// Column `column` of every row, in row order.
std::vector<Value> call_column(const languages::cypher::CypherResult& result, std::string_view column) {
  // A column that is not in the result gives an empty vector, so a misnamed column shows up as a
  // mismatch in the caller.
  const auto at = std::find(result.columns.begin(), result.columns.end(), column);
  std::vector<Value> values;
  if (at == result.columns.end()) return values;
  for (const auto& row : result.rows) values.push_back(row[static_cast<std::size_t>(at - result.columns.begin())]);
  return values;
}

std::vector<double> call_scores(const languages::cypher::CypherResult& result) {
  std::vector<double> scores;
  for (const Value& value : call_column(result, "score")) scores.push_back(value.as_float64());
  return scores;
}

TEST(CentralityProcedures, YieldItemsNameTheColumns) {
  // Nodes are numbered from 0: 0 links to 1, 1 to 2 and 2 to 1. Node 1 is linked from both others
  // and ranks first; node 0 is linked from none and ranks last.
  const auto g = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2}, {2, 1}});
  const auto both = read_call(g->graph(), "CALL pagerank() YIELD node, score");
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->result.columns, (std::vector<std::string>{"node", "score"}));
  const std::vector<double> scores = call_scores(both->result);
  ASSERT_EQ(scores.size(), 3u);
  // An ascending check over reversed iterators accepts equal neighbours, so tied scores pass.
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));  // highest first
  const auto score_only = read_call(g->graph(), "CALL pagerank() YIELD score");
  ASSERT_TRUE(score_only) << score_only.error().message();
  EXPECT_EQ(score_only->result.columns, std::vector<std::string>{"score"});
  // Leaving node out of YIELD drops its column but must not change the scores or their order.
  EXPECT_EQ(call_scores(score_only->result), scores);
  const auto aliased = read_call(g->graph(), "CALL pagerank() YIELD node AS n, score AS s RETURN n.n AS k, s");
  ASSERT_TRUE(aliased) << aliased.error().message();
  EXPECT_EQ(aliased->result.columns, (std::vector<std::string>{"k", "s"}));
  EXPECT_EQ(call_column(aliased->result, "k").front(), Value::int64(1));  // linked from both others
  EXPECT_EQ(call_column(aliased->result, "k").back(), Value::int64(0));   // linked from none
}

TEST(CentralityProcedures, ParametersKeepTheirKinds) {
  const auto path = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2}});
  struct Case {
    const char* query;
    std::vector<double> scores;
  };
  // On the path 0-1-2 the middle node has two links and each end has one, which gives 2, 1, 1.
  // Node 1 alone lies between two others, on the one route from 0 to 2, so raw betweenness is 1,
  // 0, 0. No link has the type NONE, yet the nodes still get rows, scored 0.
  const Case cases[] = {
      {"CALL degree({normalized: false}) YIELD score", {2.0, 1.0, 1.0}},
      {"CALL betweenness({sample_size: 3, normalized: false}) YIELD score", {1.0, 0.0, 0.0}},
      {"CALL degree_centrality({normalized: false, relationship: 'NONE'}) YIELD score", {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto outcome = read_call(path->graph(), c.query);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(call_scores(outcome->result), c.scores);
  }
  // A kind the key does not take is refused, not read as the default.
  for (const auto& [query, error] : {
           // The string 'false' and the number 2.5 are near misses that a lenient reader could
           // convert. The error must name the key, the kind it takes and the kind it got.
           std::pair{"CALL degree({normalized: 'false'}) YIELD score",
                     "CALL degree(): config key 'normalized' takes a Boolean, got String"},
           std::pair{"CALL betweenness({sample_size: 2.5, normalized: false}) YIELD score",
                     "CALL betweenness(): config key 'sample_size' takes an integer (Int64), got Float64"}}) {
    SCOPED_TRACE(query);
    const auto wrong = read_call(path->graph(), query);
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error().message(), ::testing::HasSubstr(error));
  }
  // The size check applies even where there is no node to sample: this call fails, while closeness
  // without parameters succeeds with no rows on an empty graph, as the last test shows.
  const auto empty = community_graph(HopStorage::Memory, 0, {});
  const auto refused = read_call(empty->graph(), "CALL closeness({sample_size: 0}) YIELD node");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("sample_size must be greater than 0"));
}

TEST(CentralityProcedures, CommunityRowsPerNodeAndLevel) {
  // A path of eight: pairs first, then two halves.
  const auto path =
      community_graph(HopStorage::Mapped, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}});
  const auto levels = read_call(path->graph(), "CALL louvain() YIELD node, community, level");
  ASSERT_TRUE(levels) << levels.error().message();
  EXPECT_EQ(levels->result.columns, (std::vector<std::string>{"node", "community", "level"}));
  // Yielding level gives one row per node and level, with level 0 complete before level 1: 8 nodes
  // times 2 levels make 16 rows. resize() keeps the eight zeros and appends eight ones.
  std::vector<Value> expected_levels(8, Value::int64(0));
  expected_levels.resize(16, Value::int64(1));
  EXPECT_EQ(call_column(levels->result, "level"), expected_levels);
  const auto final_only = read_call(path->graph(), "CALL leiden_communities() YIELD community");
  ASSERT_TRUE(final_only) << final_only.error().message();
  // This call does not yield level and returns eight rows, one per node: four in community 0, then
  // four in community 1.
  std::vector<Value> halves(4, Value::int64(0));
  halves.resize(8, Value::int64(1));
  EXPECT_EQ(call_column(final_only->result, "community"), halves);
  const auto labels = read_call(path->graph(), "CALL label_propagation() YIELD node, community");
  ASSERT_TRUE(labels) << labels.error().message();
  // Label propagation is held to its row count, one per node, and not to particular labels.
  EXPECT_EQ(labels->result.rows.size(), 8u);
}

TEST(CentralityProcedures, AnEmptyGraphOrScopeGivesNoRows) {
  const auto empty = community_graph(HopStorage::Memory, 0, {});
  const auto some = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2}});
  for (const char* procedure : {"pagerank", "betweenness", "degree", "closeness", "louvain", "leiden",
                                "label_propagation"}) {
    SCOPED_TRACE(procedure);
    const std::string whole = std::string("CALL ") + procedure + "() YIELD node";
    // The nodes of the second graph have n from 0 to 2, so this filter keeps none of them. An
    // empty scope must then act like an empty graph: success with no rows.
    const std::string scoped = std::string("CALL ") + procedure + "({where: 'n.n > 5'}) YIELD node";
    for (const auto& [graph, query] : {std::pair{&empty->graph(), whole}, std::pair{&some->graph(), scoped}}) {
      const auto outcome = read_call(*graph, query);
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_TRUE(outcome->result.rows.empty());
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::session
