/*
 * Checks the pass fuse_anchored_edge_count, which turns a count over the edges of one node, found
 * by its id, into a single FusedCountAnchoredEdges clause. A query is parsed, optimized with the
 * other passes disabled against a three-node graph, rendered by fused_plan and compared with the
 * expected text. The graph matters because the plan holds a node index and not the id, so the
 * planner has to resolve the id while planning. A second test edits the parsed tree by hand to
 * reach pattern shapes that the query text does not give.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fused_plan.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Value;
using testing::fused_plan;
using testing::parsed_query;

// Person 42 (node 0), Company 42 (node 1) and Person 7 (node 2).
dir_graph::DirGraph anchored_graph() {
  dir_graph::DirGraph graph;
  dir_graph::testing::add_node(graph, "Person", Value::int64(42));
  dir_graph::testing::add_node(graph, "Company", Value::int64(42));
  dir_graph::testing::add_node(graph, "Person", Value::int64(7));
  return graph;
}

// The query is taken by value because the optimizer rewrites it in place; the rewritten copy is
// what gets rendered.
std::string anchored_plan(ast::CypherQuery query, const dir_graph::DirGraph& graph) {
  optimize_with_disabled(query, graph, {}, testing::all_passes_but({"fuse_anchored_edge_count"}));
  return fused_plan(query);
}

// Builds the full debug text of the fused clause. The types argument is pasted in unquoted, so
// callers pass None or Some([...]) ready-made, while the alias gets its quotes here.
std::string anchored(std::uint32_t node, const char* direction, const char* types, const char* alias) {
  return std::string("FusedCountAnchoredEdges(FusedCountAnchoredEdges { anchor_idx: ") + std::to_string(node) +
         ", anchor_direction: " + direction + ", edge_types: " + types + ", alias: \"" + alias + "\" })";
}

TEST(CountFusion, AnchoredEdges) {
  const dir_graph::DirGraph graph = anchored_graph();
  struct Case {
    const char* query;
    std::string plan;
  };
  // The id must pick out exactly one node: 7 gives node 2, 42 needs Person or Company to choose
  // between nodes 0 and 1, and 99 finds none. The direction is seen from the anchor, so
  // (b)<-[r]-(a {id: 7}) is Outgoing although a is written last. Repeated edge types collapse to
  // one.
  const std::vector<Case> cases = {
      {"MATCH (a {id: 7})-[:KNOWS|LIKES|KNOWS]->(b) RETURN count(b)",
       anchored(2, "Outgoing", R"x(Some(["KNOWS", "LIKES"]))x", "count(b)")},
      {"MATCH (b)<-[r]-(a {id: 7}) RETURN count(b)", anchored(2, "Outgoing", "None", "count(b)")},
      {"MATCH (b)-[:KNOWS]->(a {id: 7}) RETURN count(*) AS n", anchored(2, "Incoming", R"x(Some(["KNOWS"]))x", "n")},
      {"MATCH (a:Person {id: 42})-[:KNOWS]->(b) RETURN count(*)", anchored(0, "Outgoing", R"x(Some(["KNOWS"]))x", "count(*)")},
      {"MATCH (a:Company {id: 42})-[:KNOWS]->(b) RETURN count(*)", anchored(1, "Outgoing", R"x(Some(["KNOWS"]))x", "count(*)")},
      {"MATCH (a {id: 42})-[:KNOWS]->(b) RETURN count(*)", "Match Return"},
      {"MATCH (a {id: 99})-[:KNOWS]->(b) RETURN count(*)", "Match Return"},
      {"MATCH (a:Person:Extra {id: 7})-[:KNOWS]->(b) RETURN count(*)", "Match Return"},
      {"MATCH (a {id: 7, x: 1})-[:KNOWS]->(b) RETURN count(*)", "Match Return"},
      {"MATCH (a {id: 7})-[r:KNOWS]->(b) RETURN count(r)", "Match Return"},
      {"MATCH (a {id: 7})-[:KNOWS]-(b) RETURN count(*)", "Match Return"},
      {"MATCH (a {id: 7})-[:KNOWS]->(b:Person) RETURN count(*)", "Match Return"},
      {"MATCH (a {id: 7})-[:KNOWS*1..2]->(b) RETURN count(*)", "Match Return"},
      {"MATCH (a {id: 7})-[:$type]->(b) RETURN count(*)", "Match Return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(anchored_plan(parsed_query(c.query), graph), c.plan);
  }
}

TEST(CountFusion, AnchoredEdgesNeedAPlainIdAndNoFilter) {
  const dir_graph::DirGraph graph = anchored_graph();
  // Parses a query that fuses as it stands, then lets the callback change its anchor node and its
  // edge. The elements alternate node, edge, node, so 0 and 1 are a and r; std::get throws if the
  // pattern text is changed to another shape.
  const auto edited = [](auto edit) {
    ast::CypherQuery query = parsed_query("MATCH (a {id: 7})-[r]->(b) RETURN count(b)");
    auto& elements = std::get<ast::MatchClause>(query.clauses[0].form).patterns[0].elements;
    edit(std::get<pm::NodePattern>(elements[0]), std::get<pm::EdgePattern>(elements[1]));
    return query;
  };
  // The unedited query must fuse, otherwise the two refusals below would prove nothing about the
  // edits.
  EXPECT_EQ(anchored_plan(edited([](pm::NodePattern&, pm::EdgePattern&) {}), graph),
            anchored(2, "Outgoing", "None", "count(b)"));
  // The range 6 to 8, both ends included, fits only the node with id 7 in this graph, yet the plan
  // stays unfused: the anchor needs an equality on id.
  EXPECT_EQ(anchored_plan(edited([](pm::NodePattern& a, pm::EdgePattern&) {
              (*a.properties)["id"] = pm::matcher::Range{Value::int64(6), true, Value::int64(8), true};
            }), graph),
            "Match Return");
  // An edge that carries an edge_filter also stays unfused, even when the filter is rel::True.
  EXPECT_EQ(anchored_plan(edited([](pm::NodePattern&, pm::EdgePattern& r) {
              r.edge_filter = pm::RelEdgeFilter{pm::rel::True{}, pm::AnchorSide::Source};
            }), graph),
            "Match Return");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
