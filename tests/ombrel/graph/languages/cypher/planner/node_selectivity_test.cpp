#include "ombrel/graph/languages/cypher/planner/node_selectivity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using datatypes::Value;
namespace pm = core::pattern_matching;

// 10 Person nodes with ids 1 to 10, kept under the property code, 30 City nodes (two named Oslo, one Rome) with an index on
// place, 100 Track nodes over 4 genres without an index, and Filler nodes up to 1,000 nodes in
// all. With `robots_are_people`, three Robot nodes carry Person as a secondary label.
dir_graph::DirGraph selectivity_graph(bool robots_are_people) {
  dir_graph::DirGraph graph;
  for (int id = 1; id <= 10; ++id) dir_graph::testing::add_node(graph, "Person", Value::int64(id));
  for (int i = 0; i < 30; ++i) {
    const char* name = i < 2 ? "Oslo" : i == 2 ? "Rome" : "Elsewhere";
    dir_graph::testing::add_node(graph, "City", Value::int64(100 + i), {{"place", Value::string(name)}});
  }
  const char* genres[] = {"rock", "pop", "jazz", "folk"};
  for (int i = 0; i < 100; ++i) {
    dir_graph::testing::add_node(graph, "Track", Value::int64(200 + i), {{"genre", Value::string(genres[i % 4])}});
  }
  std::vector<std::uint32_t> robots;
  for (int i = 0; i < 3; ++i) robots.push_back(dir_graph::testing::add_node(graph, "Robot", Value::int64(400 + i)));
  while (graph.backend.node_count() < 1000) {
    dir_graph::testing::add_node(graph, "Filler", Value::int64(1000 + graph.backend.node_count()));
  }
  EXPECT_TRUE(dir_graph::create_index(graph, "City", "place").has_value());
  graph.id_field_aliases->emplace("Person", "code");
  if (robots_are_people) {
    graph.secondary_labels[storage::InternedKey::from_name("Person")] = robots;
    graph.has_secondary_labels = true;
  }
  return graph;
}

// The estimate of the first node of `text` after the WHERE was pushed into the pattern.
Estimate first_node_estimate(const std::string& text, const dir_graph::DirGraph& graph) {
  const ast::CypherQuery query = testing::planned_with_only(text, {"push_where_into_match.1"}, {}, graph);
  const auto& match = std::get<ast::MatchClause>(query.clauses.front().form);
  return estimate_node_selectivity(std::get<pm::NodePattern>(match.patterns.front().elements.front()), graph);
}

TEST(NodeSelectivity, Table) {
  struct Case {
    const char* name;
    std::string text;
    Estimate plain;   // on the graph without secondary labels
    Estimate robots;  // with three Robot nodes labelled Person
  };
  const std::vector<Case> cases = {
      {"an id equality", "MATCH (n:Person {id: 7}) RETURN n", 1, 4},
      {"an id parameter", "MATCH (n:Person {id: $p}) RETURN n", 1, 4},
      {"the property the ids are kept under", "MATCH (n:Person {code: $p}) RETURN n", 1, 4},
      {"a list of ids under their property", "MATCH (n:Person) WHERE n.code IN [1, 2, 99] RETURN n", 2, 5},
      {"a label alone counts secondary labels", "MATCH (n:Person) RETURN n", 10, 13},
      {"an unknown label", "MATCH (n:Nobody) RETURN n", 1, 1},
      {"no label: a hundredth of every node", "MATCH (n {name: 'x'}) RETURN n", 10, 10},
      {"nothing to go by", "MATCH (n) RETURN n", kUnbounded, kUnbounded},
      {"an empty IN list", "MATCH (n:Track) WHERE n.genre IN [] RETURN n", 0, 0},
      {"an id list finds the nodes it names", "MATCH (n:Person) WHERE n.id IN [1, 2, 99] RETURN n", 2, 5},
      {"an id list without a label counts distinct values", "MATCH (n) WHERE n.id IN [1, 1, 2] RETURN n", 2, 2},
      {"an id range is no shortcut", "MATCH (n:Person) WHERE n.id > 3 RETURN n", 1, 1},
      {"an index answers an equality", "MATCH (n:City {place: 'Oslo'}) RETURN n", 2, 2},
      {"an index finding nothing", "MATCH (n:City {place: 'Atlantis'}) RETURN n", 1, 1},
      {"an index answers every IN value", "MATCH (n:City) WHERE n.place IN ['Oslo', 'Rome', 'Atlantis'] RETURN n", 3,
       3},
      {"a known distinct count divides", "MATCH (n:Track {genre: 'rock'}) RETURN n", 25, 25},
      {"an IN list over a known distinct count", "MATCH (n:Track) WHERE n.genre IN ['rock', 'pop'] RETURN n", 50,
       50},
      {"an IN list stops at a tenth of the base", "MATCH (n:Filler) WHERE n.a = 1 AND n.b IN [1, 2] RETURN n", 86,
       86},
      {"alternative labels sum their cardinalities", "MATCH (n:Person|City) RETURN n", 40, 43},
  };
  const dir_graph::DirGraph plain = selectivity_graph(false);
  const dir_graph::DirGraph robots = selectivity_graph(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_node_estimate(c.text, plain), c.plain);
    EXPECT_EQ(first_node_estimate(c.text, robots), c.robots);
  }
}

// An id names one node, so its estimate needs no count of distinct values: none is made, and
// none is made again after a write that adds nodes of the type.
TEST(NodeSelectivity, AnIdEqualityCountsNoDistinctValues) {
  const dir_graph::DirGraph graph = selectivity_graph(false);
  for (const char* text : {"MATCH (n:Person {id: $p}) RETURN n", "MATCH (n:Person {code: 'x'}) RETURN n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(first_node_estimate(text, graph), 1u);
    EXPECT_TRUE(graph.ndv_cache->counts.empty());
  }
}

TEST(NodeSelectivity, BoundVariablesEstimateOne) {
  const dir_graph::DirGraph graph = selectivity_graph(false);
  pm::NodePattern node;
  node.variable = "n";
  node.node_type = "Person";
  EXPECT_EQ(estimate_node_selectivity_in_context(node, graph, {"n"}), 1u);
  EXPECT_EQ(estimate_node_selectivity_in_context(node, graph, {"m"}), 10u);
  node.variable.reset();
  EXPECT_EQ(estimate_node_selectivity_in_context(node, graph, {"n"}), 10u);
}

TEST(NodeSelectivity, ArithmeticSaturates) {
  EXPECT_EQ(saturating_add(kUnbounded - 1, 2), kUnbounded);
  EXPECT_EQ(saturating_mul(Estimate{1} << 33, Estimate{1} << 31), kUnbounded);
  EXPECT_EQ(saturating_mul(Estimate{1} << 32, Estimate{1} << 31), Estimate{1} << 63);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
