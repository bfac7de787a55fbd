/*
 * Checks the table that EXPLAIN returns: numbered steps, operation texts and row estimates. Query
 * texts are parsed and run through the planner before generate_explain_result renders them, so
 * their rows also show which optimizer passes fired. Fused clauses are built by hand and rendered
 * directly, without the planner, which pins their estimates and labels independently of when a
 * pass would create them. Both routes share one fixture graph, whose node counts supply the
 * expected estimates.
 */
#include "ombrel/graph/languages/cypher/explain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// One expected row: operation and estimate (-1 for Null); steps are checked to count from 1.
struct ExplainRow {
  std::string operation;
  std::int64_t estimate;
};
using ExplainRows = std::vector<ExplainRow>;

// An ASSERT in here ends this helper but not the calling test, so a table of cases goes on to its
// next entry.
void expect_rows(const CypherResult& result, const ExplainRows& expected) {
  EXPECT_EQ(result.columns, (std::vector<std::string>{"step", "operation", "estimated_rows"}));
  EXPECT_FALSE(result.diagnostics.has_value());
  EXPECT_FALSE(result.profile.has_value());
  // Has to be fatal, because the loop indexes result.rows by the expected count.
  ASSERT_EQ(result.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].operation);
    const auto& row = result.rows[i];
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].as_int64(), static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(row[1].as_string(), expected[i].operation);
    if (expected[i].estimate < 0) {
      EXPECT_TRUE(row[2].is_null()) << datatypes::debug_string(row[2]);
    } else {
      // Comparing the debug texts checks the kind as well as the number, and a Null prints
      // readably instead of failing in an accessor.
      EXPECT_EQ(datatypes::debug_string(row[2]), datatypes::debug_string(Value::int64(expected[i].estimate)));
    }
  }
}

// Tracks (3), A (100), B (10), Person (2), and the ontology classes Cat and Dog below the
// closed managed label Animal.
class Explain : public ::testing::Test {
 protected:
  void SetUp() override {
    // One counter runs across all types, so ids are unique in the whole graph and go from 1 to
    // 117.
    std::int64_t id = 0;
    const auto add = [&](const char* type, int count) {
      for (int i = 0; i < count; ++i) dir_graph::testing::add_node(graph_, type, Value::int64(++id));
    };
    add("Track", 3);
    add("A", 100);
    add("B", 10);
    add("Person", 2);
    add("Cat", 1);
    add("Dog", 1);
    ontology::OntologyStore ontology;
    // Animal is declared as a class but no node has it as its own type, which is why MATCH on
    // :Animal is estimated at 0 although Cat and Dog each have a node.
    ontology.classes["Animal"] = {};
    ontology.classes["Cat"].is_a = "Animal";
    ontology.classes["Dog"].is_a = "Animal";
    graph_.ontology = std::make_shared<const ontology::OntologyStore>(ontology);
    graph_.managed_labels["Animal"] = dir_graph::ManagedLabelState::Closed;
  }
  // The order matters: the planner rewrites the parsed query in place, and the explanation is
  // generated from the rewritten form.
  CypherResult explained(const std::string& text) {
    ast::CypherQuery query = testing::parsed_query(text);
    planner::optimize_with_disabled(query, graph_, params_, planner::empty_disabled_set());
    return generate_explain_result(query, graph_);
  }
  // Skips parsing and planning, so the clause is shown exactly as built and the optimizer tags
  // have to be supplied by the caller.
  CypherResult explained(ast::Clause clause, std::vector<std::string> tags = {}) {
    ast::CypherQuery query;
    query.clauses.push_back(std::move(clause));
    query.optimizer_tags = std::move(tags);
    return generate_explain_result(query, graph_);
  }

  DirGraph graph_;
  // Stays empty, so $p has no value while planning. The Animal query with a literal id gets a
  // ClosureProbe row, and the one with $p does not.
  planner::QueryParams params_;
};

TEST_F(Explain, Golden) {
  struct Case {
    std::string text;
    ExplainRows rows;
  };
  // An unlabelled node is estimated at all 117 nodes (3 + 100 + 10 + 2 + 1 + 1). Two patterns over
  // A and B give 10, the smaller count, with B moved first. Hops of variable length get an Expand
  // row of their own, fixed ones do not, and WITH ... LIMIT is shown as two steps. OptimizerPass
  // rows come after the clauses.
  const std::vector<Case> cases = {
      {"EXPLAIN MATCH (n:Track) RETURN n.title", {{"Match :Track", 3}, {"Return", -1}}},
      {"EXPLAIN MATCH (n:Track) WHERE n.x = 1 OR n.x = 2 RETURN n.title",
       {{"Match :Track", 3},
        {"Where", -1},
        {"Return", -1},
        {"OptimizerPass fold_or_to_in", -1},
        {"OptimizerPass push_where_into_match.2", -1}}},
      {"EXPLAIN MATCH (a:A), (b:B) RETURN a",
       {{"Match :B, :A", 10}, {"Return", -1}, {"OptimizerPass reorder_match_patterns", -1}}},
      {"EXPLAIN MATCH (a:A)-->(b:Missing) RETURN a",
       {{"Match :Missing, :A", 0}, {"Return", -1}, {"OptimizerPass optimize_pattern_start_node", -1}}},
      {"EXPLAIN MATCH (n:A|B) RETURN n", {{"Match :A|B", 10}, {"Return", -1}}},
      {"EXPLAIN MATCH (n:A:B) RETURN n", {{"Match :A", 100}, {"Return", -1}}},
      {"EXPLAIN MATCH (n) RETURN n", {{"Match", 117}, {"Return", -1}}},
      {"EXPLAIN OPTIONAL MATCH (n:B) RETURN n", {{"OptionalMatch :B", 10}, {"Return", -1}}},
      {"EXPLAIN MATCH (a:Person)-[:KNOWS*1..3]->(b) RETURN b",
       {{"Match :Person", 2}, {"Expand (:Person)-[:KNOWS*1..3]->()", -1}, {"Return", -1}}},
      {"EXPLAIN MATCH (a:Person:Live)<-[:X|Y*2..4]-(b:A|B)-[*1..2]-() RETURN b",
       {{"Match :Person, :A|B", 2},
        {"Expand (:Person:Live)<-[:X|Y*2..4]-(:A|B)", -1},
        {"Expand (:A|B)-[*1..2]-()", -1},
        {"Return", -1}}},
      {"EXPLAIN MATCH (a:Person)-[:KNOWS]->(b)-[:LIKES]->(c) RETURN c",
       {{"Match :Person", 2}, {"Return", -1}, {"OptimizerPass mark_disjoint_fixed_trails", -1}}},
      {"EXPLAIN MATCH (a:Animal {id: 1})-[:R*1..2]->(b) RETURN a",
       {{"Match :Animal", 0},
        {"ClosureProbe :Animal (Cat, Dog)", -1},
        {"Expand (:Animal)-[:R*1..2]->()", -1},
        {"Return", -1}}},
      {"EXPLAIN MATCH (a:Animal {id: $p}) RETURN a", {{"Match :Animal", 0}, {"Return", -1}}},
      {"EXPLAIN MATCH (n) WITH n LIMIT 2 RETURN n", {{"Match", 117}, {"With", -1}, {"Limit", -1}, {"Return", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_rows(explained(c.text), c.rows);
  }
}

TEST_F(Explain, FusedClausesEstimateFromTheirShape) {
  // A count over everything yields a single row, hence the estimate 1; the tag passed in becomes a
  // row after the clause.
  expect_rows(explained(ast::Clause{ast::FusedCountAll{"c"}}, {"fuse_count_short_circuits"}),
              {{"FusedCountAll", 1}, {"OptimizerPass fuse_count_short_circuits", -1}});
  // One row per node type: Track, A, B, Person, Cat and Dog make 6.
  expect_rows(explained(ast::Clause{ast::FusedCountByType{"t", "c", false}}), {{"FusedCountByType", 6}});
  const auto typed_node = [](const char* type) { return ast::Clause{ast::FusedCountTypedNode{type, "c"}}; };
  // The estimate is the number of result rows, not of nodes: three tracks give one count row, and
  // a type with no nodes gives 0.
  EXPECT_EQ(explained(typed_node("Track")).rows.at(0).at(2).as_int64(), 1);
  EXPECT_EQ(explained(typed_node("Nothing")).rows.at(0).at(2).as_int64(), 0);
  const ast::Clause top_k{ast::FusedOrderByTopK{{}, {}, 25}};
  // The estimate is the clause's limit, 25, with no regard to the graph.
  EXPECT_EQ(explained(top_k).rows.at(0).at(2).as_int64(), 25);
  EXPECT_TRUE(explained(ast::Clause{ast::SpatialJoin{}}).rows.at(0).at(2).is_null());
}

TEST_F(Explain, VectorTopKShowsTheRequestedPolicy) {
  struct Case {
    const char* score;
    const char* policy;
  };
  // A literal true for exact is the one entry here that shows "exact". A literal false, a map
  // without the key or no options at all show "auto". Where the choice depends on a parameter, or
  // the score is not a vector_score call, it shows "dynamic".
  const std::vector<Case> cases = {
      {"vector_score(n, 'emb', $q, {exact: true})", "exact"},
      {"vector_score(n, 'emb', $q, 'cosine', {exact: false})", "auto"},
      {"vector_score(n, 'emb', $q, {exact: $e})", "dynamic"},
      {"vector_score(n, 'emb', $q, {other: 1})", "auto"},
      {"vector_score(n, 'emb', $q)", "auto"},
      {"vector_score(n, 'emb', $q, 'cosine')", "auto"},
      {"vector_score(n, 'emb', $q, $options)", "dynamic"},
      {"vector_score(n, 'emb', $q, 'cosine', $options)", "dynamic"},
      {"n.score", "dynamic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    ast::CypherQuery parsed = testing::parsed_query(std::string("MATCH (n) RETURN n.title, ") + c.score + " AS s");
    // Clause 1 is the RETURN, and item 1 in it is the score, after n.title. The final 7 is the
    // limit and comes back as the estimate.
    ast::FusedVectorScoreTopK fused{std::get<ast::ReturnClause>(parsed.clauses.at(1).form), 1, true, 7};
    expect_rows(explained(ast::Clause{std::move(fused)}),
                {{std::string("FusedVectorScoreTopK [requested=") + c.policy + "]", 7}});
  }
  ast::CypherQuery parsed = testing::parsed_query("MATCH (n) RETURN vector_score(n, 'emb', $q, $m) AS s");
  ast::ReturnClause ret = std::get<ast::ReturnClause>(parsed.clauses.at(1).form);
  // A reference into ret, so replacing the last argument below changes the clause that each
  // FusedVectorScoreTopK then copies.
  auto& call = std::get<ast::Expression::FunctionCall>(ret.items.at(0).expression.kind);
  // Builds the options as one literal map value, unlike the {exact: true} written in the query
  // texts above.
  const auto options = [](Value exact) {
    return ast::Expression{ast::Expression::Literal{Value::map(datatypes::PropMap::from_pairs({{"exact", std::move(exact)}}))}};
  };
  call.args.back() = options(Value::boolean(true));
  EXPECT_EQ(explained(ast::Clause{ast::FusedVectorScoreTopK{ret, 0, true, 3}}).rows.at(0).at(1).as_string(),
            "FusedVectorScoreTopK [requested=exact]")
      << "a map value folded into a literal";
  // An integer 1 is not taken for true: a value for exact that is not a boolean shows as dynamic.
  call.args.back() = options(Value::int64(1));
  EXPECT_EQ(explained(ast::Clause{ast::FusedVectorScoreTopK{ret, 0, true, 3}}).rows.at(0).at(1).as_string(),
            "FusedVectorScoreTopK [requested=dynamic]");
}

TEST(ExplainNodeDisplay, Forms) {
  core::pattern_matching::NodePattern node;
  EXPECT_EQ(explain_node_display(nullptr), "()");
  node.variable = "n";
  // The variable is not displayed, so a node that has nothing else looks the same as no node.
  EXPECT_EQ(explain_node_display(&node), "()");
  node.node_type = "Track";
  EXPECT_EQ(explain_node_display(&node), "(:Track)");
  node.extra_labels = {"Live", "Rare"};
  EXPECT_EQ(explain_node_display(&node), "(:Track:Live:Rare)");
  // Alternative labels replace the whole display: node_type and the extra labels Live and Rare are
  // still set, yet they no longer appear.
  node.alt_labels = std::vector<std::string>{"Track", "Album"};
  EXPECT_EQ(explain_node_display(&node), "(:Track|Album)");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
