/*
 * Runs MERGE statements through execute_mut on small graphs and checks the rows they give, the
 * creation counts in their mutation stats and what the graph holds afterwards. The tests seed a
 * graph with merge_setup where they need one, run a statement, then read the outcome through small
 * helpers that turn missing stats, missing types and non-node values into plain results. Node
 * positions follow the order of creation, so the search tests can name expected matches by number.
 * Table-driven tests build a new graph for each case because a MERGE that finds no match changes
 * the graph it runs on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delete_graph.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Kind;
using datatypes::OmError;
using datatypes::Value;
using dir_graph::DirGraph;

using MergeOutcome = std::expected<ExecuteOutcome, OmError>;

// Expected errors in the tables leave out the common prefix. It is put back here because the tests
// compare the whole message, not a part of it.
std::string merge_error(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// Success becomes the text "ok", so one EXPECT_EQ covers cases that should succeed and cases that
// should fail, and a mismatch prints the real error.
std::string merge_outcome_text(const MergeOutcome& outcome) { return outcome ? "ok" : outcome.error().message(); }

// Runs each statement, failing the test at the first one that fails.
void merge_setup(DirGraph& graph, const std::vector<std::string>& statements) {
  for (const std::string& text : statements) {
    const auto outcome = execute_mut(graph, text, ExecuteOptions{});
    // A failed ASSERT_TRUE returns from this helper, not from the test that called it, and needs
    // the helper to return void. The caller carries on with the statements that ran so far, and
    // its test is marked as failed.
    ASSERT_TRUE(outcome) << text << ": " << outcome.error().message();
  }
}

std::uint64_t merge_nodes_of(const DirGraph& graph, std::string_view type) {
  // A type with no entry counts as zero nodes, so a test can ask about a type that was not created
  // or whose creation was rolled back.
  const auto typed = graph.type_indices.get(type);
  return typed ? typed->to_vec().size() : 0;
}

// The node position a returned value stands for; none for anything else.
std::optional<std::uint32_t> returned_node(const Value& value) {
  // A node can come back as a full node value or as a bare reference. Both reduce to the same
  // position, so tests can compare nodes without caring which form the row holds.
  if (value.is(Kind::Node)) return value.as_node().id;
  if (value.is(Kind::NodeRef)) return value.as_node_ref();
  return std::nullopt;
}

// The nodes the first column of the rows returns, in row order.
std::vector<std::optional<std::uint32_t>> returned_nodes(const ExecuteOutcome& outcome) {
  std::vector<std::optional<std::uint32_t>> nodes;
  // An empty row or a non-node value still adds an entry, so the size of the result equals the
  // number of rows.
  for (const auto& row : outcome.result.rows) nodes.push_back(row.empty() ? std::nullopt : returned_node(row[0]));
  return nodes;
}

std::uint64_t merge_created(const ExecuteOutcome& outcome) {
  // An outcome without mutation stats counts as no creations, so a MERGE that matched can be
  // compared with 0 whether or not stats are present.
  return outcome.result.mutation_stats ? outcome.result.mutation_stats->nodes_created : 0;
}

TEST(MergeNodes, MatchesWhatAnEarlierRunOrRowCreated) {
  DirGraph graph;
  // The graph is kept between the two passes: the first run finds no Person and creates one, the
  // second finds that node and creates none.
  for (const std::uint64_t expected_created : {1u, 0u}) {
    const auto outcome = execute_mut(graph, "MERGE (p:Person {name: 'Ann'})", ExecuteOptions{});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(merge_created(*outcome), expected_created);
  }
  EXPECT_EQ(merge_nodes_of(graph, "Person"), 1u);

  // Row 1 creates the node with k 1, row 2 must see it and match, and row 3 creates the node with
  // k 2. That gives two creations but three rows, the first two holding the same node.
  const auto outcome = execute_mut(graph, "UNWIND [1, 1, 2] AS x MERGE (n:N {k: x}) RETURN n", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(merge_created(*outcome), 2u);
  EXPECT_EQ(merge_nodes_of(graph, "N"), 2u);
  const auto nodes = returned_nodes(*outcome);
  ASSERT_EQ(nodes.size(), 3u);
  // Both must hold a node before the comparisons below, since two empty optionals would compare
  // equal and hide rows that returned no node.
  ASSERT_TRUE(nodes[0] && nodes[2]);
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_NE(nodes[0], nodes[2]);
}

TEST(MergeNodes, SeveralMatchesGiveOneRowEach) {
  DirGraph graph;
  merge_setup(graph, {"CREATE (:T {k: 1, name: 'first'})", "CREATE (:T {k: 1, name: 'second'})"});
  // Neither statement creates anything, so the second one meets the same two nodes as the first.
  // The rows are compared in order, which pins matches to creation order.
  for (const std::string text : {"MERGE (n:T {k: 1}) RETURN n.name", "MERGE (n:T) RETURN n.name"}) {
    SCOPED_TRACE(text);
    const auto outcome = execute_mut(graph, text, ExecuteOptions{});
    ASSERT_TRUE(outcome) << outcome.error().message();
    const std::vector<std::vector<Value>> expected = {{Value::string("first")}, {Value::string("second")}};
    EXPECT_EQ(outcome->result.rows, expected);
    EXPECT_EQ(merge_created(*outcome), 0u);
  }
  const auto none = execute_mut(graph, "MERGE (n:Missing) RETURN n", ExecuteOptions{});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(merge_created(*none), 1u) << "a pattern without properties and no node of its type creates";
}

TEST(MergeNodes, RefusesNullsAndUnsupportedShapes) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The error names the property as the statement writes it: 'code' stays 'code' for Product even
  // though the alias makes it that type's id field. In the UNWIND case the first row is valid and
  // the failure comes with the second.
  const std::vector<Case> cases = {
      {"MERGE (n:T {k: null})", "MERGE cannot use null for property 'k'"},
      {"UNWIND [1, null] AS x MERGE (n:T {k: x})", "MERGE cannot use null for property 'k'"},
      {"MERGE (n:T {id: null})", "MERGE cannot use null for property 'id'"},
      {"MERGE (n:Product {code: null})", "MERGE cannot use null for property 'code'"},
      {"MERGE (n:T {k: 1, j: $missing_value})", "MERGE cannot use null for property 'j'"},
      {"MATCH (a:A), (b:B) MERGE (a)-[:R {w: null}]->(b)", "MERGE cannot use null for property 'w'"},
      {"MERGE (n:T {k: $vanished})", "MERGE cannot use null for property 'k'"},
      {"MERGE (n:T {k: [1], j: $vanished})", "MERGE cannot use null for property 'j'"},
      {"MERGE (a)-[:R]->(b)-[:S]->(c)", "MERGE supports single-node or single-edge patterns only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DirGraph graph;
    (*graph.id_field_aliases)["Product"] = "code";
    // The relationship case needs an A and a B, or its MATCH would give no rows and the null would
    // not be reached.
    merge_setup(graph, {"CREATE (:A)", "CREATE (:B)"});
    ExecuteOptions options;
    // The graph holds two nodes, at positions 0 and 1, so a reference to position 99 points at no
    // node. MERGE must refuse it in the same way as a written null.
    const QueryParams params = {{"missing_value", Value::null()}, {"vanished", Value::node_ref(99)}};
    options.params = params;
    const auto outcome = execute_mut(graph, c.text, options);
    EXPECT_EQ(merge_outcome_text(outcome), merge_error(c.error));
    EXPECT_EQ(merge_nodes_of(graph, "T"), 0u) << "what earlier rows created is rolled back";
    EXPECT_EQ(graph.backend.edge_count(), 0u);
  }
}

TEST(MergeNodes, TheIdMatchesStrictlyBesideOtherProperties) {
  struct Case {
    std::string stored;
    std::string merge;
    std::uint64_t created;
  };
  // An id written alone is found across number types, so 5.0 matches the stored 5. Beside another
  // property the same 5.0 does not match and a node is created. The first case shows that an equal
  // id is not enough when the name differs: 'x' is created beside 'y'.
  const std::vector<Case> cases = {
      {"CREATE (:T {id: 5, name: 'y'})", "MERGE (n:T {id: 5, name: 'x'})", 1},
      {"CREATE (:T {id: 5, name: 'x'})", "MERGE (n:T {id: 5, name: 'x'})", 0},
      {"CREATE (:T {id: 5, name: 'x'})", "MERGE (n:T {id: 5.0})", 0},
      {"CREATE (:T {id: 5, name: 'x'})", "MERGE (n:T {id: 5.0, name: 'x'})", 1},
      {"CREATE (:T {id: 5, name: 'x'})", "MERGE (n:T {id: 6})", 1},
      {"CREATE (:Product {code: 'p1'})", "MERGE (n:Product {code: 'p1'})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " then " + c.merge);
    DirGraph graph;
    (*graph.id_field_aliases)["Product"] = "code";
    merge_setup(graph, {c.stored});
    const auto outcome = execute_mut(graph, c.merge, ExecuteOptions{});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(merge_created(*outcome), c.created);
  }
}

TEST(MergeNodes, OnCreateAndOnMatchRunOnlyOnTheirRows) {
  DirGraph graph;
  const auto outcome = execute_mut(graph,
                                   "UNWIND [1, 1, 2] AS x MERGE (n:N {k: x}) ON CREATE SET n.made = x * 10 "
                                   "ON MATCH SET n.seen = true, n.k_seen = n.k RETURN n.k, n.made, n.seen, n.k_seen",
                                   ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The first two rows are the same node, and RETURN reads it after the second row has matched it.
  // So row 1 already shows seen as true and k_seen as 1, while the node with k 2 was only created
  // and has null for both.
  const std::vector<std::vector<Value>> expected = {
      {Value::int64(1), Value::int64(10), Value::boolean(true), Value::int64(1)},
      {Value::int64(1), Value::int64(10), Value::boolean(true), Value::int64(1)},
      {Value::int64(2), Value::int64(20), Value::null(), Value::null()},
  };
  EXPECT_EQ(outcome->result.rows, expected);
  // The sum is 1 + 2 + 1: made on each of the two created nodes, and seen and k_seen on the match.
  // The k values written by the pattern are not counted, or the total would be 6.
  EXPECT_EQ(outcome->result.mutation_stats->properties_set, 4u) << "two creations, one match of two items";
  EXPECT_EQ(merge_created(*outcome), 2u);
  // The node with k 1 exists from the statement above, so this MERGE takes the ON MATCH branch.
  const auto refused = execute_mut(graph, "MERGE (n:N {k: 1}) ON MATCH SET n.id = 3", ExecuteOptions{});
  EXPECT_EQ(merge_outcome_text(refused), merge_error("Cannot SET node id \u2014 it is immutable"));
}

TEST(MergeNodes, AnEmptyInputGivesNoRowsAndEvaluatesNothing) {
  DirGraph graph;
  // No node has the type Missing, so MERGE receives no rows. The division by zero would fail the
  // statement if it were evaluated even once.
  const auto outcome = execute_mut(graph, "MATCH (m:Missing) MERGE (n:T {k: 1 / 0}) RETURN n", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->result.rows.empty());
  EXPECT_EQ(merge_nodes_of(graph, "T"), 0u);
  EXPECT_FALSE(execute_mut(graph, "MERGE (n:T {k: 1 / 0})", ExecuteOptions{})) << "the expression does fail";
}

TEST(MergeNodes, ABoundLiveVariableIsTheMatch) {
  DirGraph graph;
  merge_setup(graph, {"CREATE (:A {k: 1})"});
  // The variable a already holds a node, so the label Other and k 2 are neither compared with it
  // nor used to create another. The returned k is still 1.
  const auto outcome = execute_mut(graph, "MATCH (a:A) MERGE (a:Other {k: 2}) RETURN a.k", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->result.rows.size(), 1u);
  EXPECT_EQ(outcome->result.rows[0][0], Value::int64(1));
  EXPECT_EQ(merge_created(*outcome), 0u);
}

// How the T nodes of one search case are indexed.
enum class MergeIndexing { None, Equality, Composite, SecondaryLabel };

// T nodes 0 to 2 (k and a, b), then, for SecondaryLabel, a U node also labelled T; the indexes
// that variant asks for, each checked to answer.
DirGraph merge_search_graph(MergeIndexing indexing) {
  DirGraph graph;
  merge_setup(graph, {"CREATE (:T {k: 1, a: 1, b: 1, name: 'one'})", "CREATE (:T {k: 2, a: 1, b: 2, name: 'two'})",
                      "CREATE (:T {k: 2, a: 1, b: 2, name: 'two'})"});
  const std::vector<std::string> pair = {"a", "b"};
  switch (indexing) {
    case MergeIndexing::None:
      break;
    // The extra node is the fourth one created, so it takes position 3. It is added before the
    // fall through to the equality index, so this variant is that index plus a node carrying T as
    // its second label.
    case MergeIndexing::SecondaryLabel:
      merge_setup(graph, {"CREATE (:U:T {k: 9, a: 9, b: 9})"});
      [[fallthrough]];
    case MergeIndexing::Equality:
      // The checks here are EXPECT rather than ASSERT because this function returns a graph, and
      // ASSERT macros need a void function.
      EXPECT_TRUE(dir_graph::create_index(graph, "T", "k"));
      EXPECT_TRUE(dir_graph::lookup_by_index(graph, "T", "k", Value::int64(2)));
      break;
    case MergeIndexing::Composite:
      EXPECT_TRUE(dir_graph::create_composite_index(graph, "T", pair));
      // The values follow the order of pair, so this asks for a = 1 and b = 2, which nodes 1 and 2
      // hold.
      EXPECT_TRUE(dir_graph::lookup_by_composite_predicate(graph, "T", pair, {{Value::int64(1), Value::int64(2)}}));
      break;
  }
  return graph;
}

TEST(MergeSearch, EverySearchFindsTheSameNodes) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> matched;  // empty: the statement creates
    bool also_secondary = false;         // the node labelled T beside its own type matches too
  };
  // Each case must give the same answer with and without an index. 2.0 has to find the stored 2,
  // and b before a has to work with an index made on a, b. With a 1, b 2 and name 'one', nodes 1
  // and 2 fit the pair but are named 'two', so the leftover property must still be checked and a
  // node is created.
  const std::vector<Case> cases = {
      {"MERGE (n:T {k: 2}) RETURN n", {1, 2}},
      {"MERGE (n:T {k: 2.0}) RETURN n", {1, 2}},
      {"MERGE (n:T {k: 3}) RETURN n", {}},
      {"MERGE (n:T {a: 1, b: 2}) RETURN n", {1, 2}},
      {"MERGE (n:T {b: 2, a: 1, name: 'two'}) RETURN n", {1, 2}},
      {"MERGE (n:T {a: 1, b: 2, name: 'one'}) RETURN n", {}},
      {"MERGE (n:T {a: 1, b: 3}) RETURN n", {}},
      {"MERGE (n:T {name: 'one'}) RETURN n", {0}},
      {"MERGE (n:T) RETURN n", {0, 1, 2}, true},
  };
  for (const auto indexing :
       {MergeIndexing::None, MergeIndexing::Equality, MergeIndexing::Composite, MergeIndexing::SecondaryLabel}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + " with indexing " + std::to_string(static_cast<int>(indexing)));
      // Built again for every case, since a creating case would leave a node that later cases
      // could match.
      DirGraph graph = merge_search_graph(indexing);
      const std::uint64_t before = merge_nodes_of(graph, "T");
      const auto outcome = execute_mut(graph, c.text, ExecuteOptions{});
      ASSERT_TRUE(outcome) << outcome.error().message();
      const auto nodes = returned_nodes(*outcome);
      std::vector<std::optional<std::uint32_t>> expected(c.matched.begin(), c.matched.end());
      // Position 3 is the node of type U that also carries T. It has k, a and b of 9 and no name,
      // so it fits just the pattern without properties.
      if (c.also_secondary && indexing == MergeIndexing::SecondaryLabel) expected.emplace_back(3);
      if (expected.empty()) {
        // A creating statement returns one row for the new node. Its position is left unchecked;
        // the creation count and the growth of T below confirm it.
        EXPECT_EQ(nodes.size(), 1u);
      } else {
        EXPECT_EQ(nodes, expected);
      }
      EXPECT_EQ(merge_created(*outcome), expected.empty() ? 1u : 0u);
      EXPECT_EQ(merge_nodes_of(graph, "T"), before + (expected.empty() ? 1u : 0u));
    }
  }
}

TEST(MergeSearch, ASecondaryLabelSendsTheSearchToTheLabelScan) {
  DirGraph graph = merge_search_graph(MergeIndexing::SecondaryLabel);
  // Only the node created as :U:T has k 9. A search limited to nodes whose own type is T would
  // miss it and create a new one, whose a would be null instead of 9.
  const auto outcome = execute_mut(graph, "MERGE (n:T {k: 9}) RETURN n.a", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(merge_created(*outcome), 0u);
  ASSERT_EQ(outcome->result.rows.size(), 1u);
  EXPECT_EQ(outcome->result.rows[0][0], Value::int64(9));
}

std::uint64_t merge_relationships_created(const ExecuteOutcome& outcome) {
  return outcome.result.mutation_stats ? outcome.result.mutation_stats->relationships_created : 0;
}

TEST(MergeRelationships, MatchByTypeAndEndsOrCreate) {
  struct Case {
    std::string text;
    std::string error;  // empty: succeeds
    std::uint64_t created;
  };
  // Each case starts with one relationship, R with w 2 from a to b. A pattern without properties
  // matches it, w 1 does not and adds a second R beside it, and the reversed direction or another
  // type also creates. One end may be unbound when an existing relationship supplies it, but with
  // neither end bound the statement is refused.
  const std::vector<Case> cases = {
      {"MATCH (a:A), (b:B) MERGE (a)-[:R]->(b)", "", 0},
      {"MATCH (a:A), (b:B) MERGE (a)-[r:R {w: 2}]->(b)", "", 0},
      {"MATCH (a:A), (b:B) MERGE (a)-[r:R {w: 1}]->(b)", "", 1},
      {"MATCH (a:A), (b:B) MERGE (b)<-[:R]-(a)", "", 0},
      {"MATCH (a:A), (b:B) MERGE (b)-[:R]->(a)", "", 1},
      {"MATCH (a:A), (b:B) MERGE (a)-[:S]->(b)", "", 1},
      {"MATCH (a:A) MERGE (a)-[:R]->(a)", "", 1},
      {"MATCH (b:B) MERGE (x)-[:R]->(b)", "", 0},
      {"MERGE (x)-[:R]->(y)", "MERGE path: source node must be bound by prior MATCH", 0},
      {"MATCH (a:A) MERGE (a)-[:R]->(y)", "", 0},
      {"MATCH (a:A) MERGE (a)-[:R]->(y:B {name: 'b'})", "", 0},
      {"MATCH (b:B) MERGE (x:A)-[:R]->(b)", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DirGraph graph;
    merge_setup(graph, {"CREATE (:A {name: 'a'})", "CREATE (:B {name: 'b'})",
                        "MATCH (a:A), (b:B) CREATE (a)-[:R {w: 2}]->(b)"});
    const auto outcome = execute_mut(graph, c.text, ExecuteOptions{});
    EXPECT_EQ(merge_outcome_text(outcome), c.error.empty() ? "ok" : merge_error(c.error));
    if (outcome) {
      EXPECT_EQ(merge_relationships_created(*outcome), c.created);
      EXPECT_EQ(merge_created(*outcome), 0u);
    }
    // A refused statement must leave the single relationship from the setup, so the expected
    // creations are added only on success.
    EXPECT_EQ(graph.backend.edge_count(), 1u + (outcome ? c.created : 0u));
  }
}

TEST(MergeRelationships, OnMatchUpdatesTheRelationshipWithTheWrittenProperties) {
  DirGraph graph;
  merge_setup(graph, {"CREATE (:A)", "CREATE (:B)", "MATCH (a:A), (b:B) CREATE (a)-[:R {w: 2}]->(b)"});
  const std::string text =
      "MATCH (a:A), (b:B) MERGE (a)-[r:R {w: 2}]->(b) ON MATCH SET r.seen = true ON CREATE SET r.fresh = true";
  const auto matched = execute_mut(graph, text, ExecuteOptions{});
  ASSERT_TRUE(matched) << matched.error().message();
  EXPECT_EQ(merge_relationships_created(*matched), 0u);
  // Only r.seen counts. The w in the pattern was compared, not set, and the ON CREATE item must
  // not run on a match, which the null r.fresh below confirms.
  EXPECT_EQ(matched->result.mutation_stats->properties_set, 1u);
  const auto read = execute_mut(graph, "MATCH (:A)-[r:R]->(:B) RETURN r.w, r.seen, r.fresh", ExecuteOptions{});
  ASSERT_TRUE(read) << read.error().message();
  const std::vector<std::vector<Value>> expected = {{Value::int64(2), Value::boolean(true), Value::null()}};
  EXPECT_EQ(read->result.rows, expected);

  // The existing relationship runs from A to B, so the reversed pattern creates one. ON CREATE
  // reads r.w, so the pattern's properties must be stored before it runs: fresh becomes 1.
  const auto created = execute_mut(graph, "MATCH (a:A), (b:B) MERGE (b)-[r:R {w: 1}]->(a) ON CREATE SET r.fresh = r.w",
                                   ExecuteOptions{});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(merge_relationships_created(*created), 1u);
  const auto fresh = execute_mut(graph, "MATCH (:B)-[r:R]->(:A) RETURN r.fresh", ExecuteOptions{});
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->result.rows, (std::vector<std::vector<Value>>{{Value::int64(1)}}));
}

TEST(MergeRelationships, ASecondRunMatchesTheFirstRunsRelationship) {
  DirGraph graph;
  merge_setup(graph, {"CREATE (:A)", "CREATE (:B)"});
  // The first pass creates the relationship and the second finds it, because both use the same
  // graph.
  for (const std::uint64_t expected : {1u, 0u}) {
    const auto outcome = execute_mut(graph, "MATCH (a:A), (b:B) MERGE (a)-[r:R]->(b) RETURN r", ExecuteOptions{});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(merge_relationships_created(*outcome), expected);
    ASSERT_EQ(outcome->result.rows.size(), 1u);
    EXPECT_TRUE(outcome->result.rows[0][0].is(Kind::Relationship)) << "the variable is bound either way";
  }
  EXPECT_EQ(graph.backend.edge_count(), 1u);
}

TEST(MergeStorages, MatchesAndCreatesOverEveryStorage) {
  struct Case {
    std::string text;
    std::uint64_t nodes_created;
    std::uint64_t relationships_created;
  };
  // In the FOREACH case 10 is already there, the first 99 creates a node and the second 99 must
  // match it, so one node is created. This shows that later iterations see what earlier ones made.
  const std::vector<Case> cases = {
      {"MERGE (n:T {name: 'Ann'})", 0, 0},
      {"MERGE (n:T {title: 'Tina'})", 0, 0},
      {"MERGE (n:T {id: 2})", 0, 0},
      {"MERGE (n:U {id: 99}) ON CREATE SET n.k = 1", 1, 0},
      {"MATCH (a:T {id: 1}), (b:U {id: 10}) MERGE (a)-[:R]->(b)", 0, 0},
      {"MATCH (a:T {id: 2}), (b:U {id: 11}) MERGE (a)-[:R]->(b)", 0, 1},
      {"FOREACH (x IN [10, 99, 99] | MERGE (:U {id: x}))", 1, 0},
  };
  for (const auto storage : languages::cypher::executor::testing::kEveryStorage) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + c.text);
      // The starting graph is made again for each pair of storage and statement, so creations do
      // not carry over.
      auto stored = testing::delete_graph(storage);
      const auto outcome = execute_mut(stored.graph(), c.text, ExecuteOptions{});
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(merge_created(*outcome), c.nodes_created);
      EXPECT_EQ(merge_relationships_created(*outcome), c.relationships_created);
      // The starting graph has 8 nodes and 7 relationships in every storage. Counting the graph
      // itself as well as the stats catches a creation that was reported but not stored, or stored
      // but not reported.
      EXPECT_EQ(stored.graph().backend.node_count(), 8u + c.nodes_created);
      EXPECT_EQ(stored.graph().backend.edge_count(), 7u + c.relationships_created);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::session
