/*
 * Runs the graph functions (ids, endpoints, keys, labels, degrees, paths, shortest path length)
 * over one small graph held in memory and on disk, and expects the same answers from both. The
 * fixture stores the nodes and edges, binds them to variables in a single row, and then deletes a
 * node, so some bindings point at things that are gone. Each case evaluates an expression text
 * against that row and compares the rendered result. A separate test compares literal and
 * parameter indexes into labels().
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/graph.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Ann knows Bob, Bob likes the Track (with the write provenance on that edge) and knows Gone,
// which is deleted; Loop has a self-loop, Far and Nameless no edges.
const std::vector<FixtureNode> kGraphFnNodes = {
    {"Person", Value::string("p0"), Value::string("Ann"), {{"age", Value::int64(30)}}},
    {"Person", Value::string("p1"), Value::string("Bob"), {}},
    {"Track", Value::string("t0"), Value::string("Song"), {{"bpm", Value::int64(120)}}},
    {"Person", Value::string("p3"), Value::string("Loop"), {}},
    {"Person", Value::string("p4"), Value::string("Far"), {}},
    {"Person", Value::string("p5"), Value::string("Gone"), {}},
    {"Person", Value::null(), Value::string("Nameless"), {}},
};
// The position in this list is the edge index the bindings in graph_fn_row use, and the first two
// numbers are positions in kGraphFnNodes. Inserting an entry anywhere but at the end shifts the
// numbers used below.
const std::vector<FixtureEdge> kGraphFnEdges = {
    {0, 1, "KNOWS", {{"weight", Value::int64(2)}}},
    {1, 2, "LIKES",
     {{"weight", Value::int64(1)},
      {"since", Value::int64(2019)},
      {"git_sha", Value::string("abc")},
      {"updated_at", Value::string("now")},
      {"modified_by", Value::string("me")}}},
    {3, 3, "LOOPS", {}},
    {1, 5, "KNOWS", {}},
};

// Builds an expected list of strings. Element order matters, because the rendered text is what
// gets compared.
Value graph_fn_texts(std::vector<std::string> texts) {
  std::vector<Value> items;
  for (std::string& text : texts) items.push_back(Value::string(std::move(text)));
  return Value::list(std::move(items));
}

std::string graph_fn_line(const Value& value) { return datatypes::debug_string(value); }

ResultRow graph_fn_row(const DirGraph& graph) {
  // Slots 0 to 6 are bound except 5, the node that is deleted later. That one is reached just
  // through the relationship "lost" and the path "q".
  ResultRow row;
  row.nodes.insert("n", 0);
  row.nodes.insert("bob", 1);
  row.nodes.insert("t", 2);
  row.nodes.insert("loop", 3);
  row.nodes.insert("far", 4);
  row.nodes.insert("nameless", 6);
  row.relationships.insert("r", EdgeBinding{0, 1, 0});
  row.relationships.insert("s", EdgeBinding{1, 2, 1});
  // The binding's endpoints are not the stored ones: the functions read the storage.
  row.relationships.insert("swapped", EdgeBinding{1, 0, 0});
  // Edge 3 runs from Bob to Gone. Once the fixture deletes node 5 this binding refers to an edge
  // that no longer exists, which is why type(lost) and endNode(lost) are Null.
  row.relationships.insert("lost", EdgeBinding{1, 5, 3});
  // A path is its start, its end and one step per hop, holding the type key, the node reached and
  // the edge index. Here 0 goes to 1 over edge 0, then to 2 over edge 1: three nodes and two
  // relationships.
  row.paths.insert("p", PathBinding{0, 2, {{fixture_key("KNOWS"), 1, 0}, {fixture_key("LIKES"), 2, 1}}});
  // The second hop takes edge 3 to node 5. After the deletion nodes(q) keeps 0 and 1, and rels(q)
  // keeps edge 0, hence the sizes 2 and 1 in the table.
  row.paths.insert("q", PathBinding{0, 2, {{fixture_key("KNOWS"), 1, 0}, {fixture_key("KNOWS"), 5, 3}}});
  // m and rl are full values copied out of the graph, unlike the bindings above, which hold just
  // indexes. They exercise the branch where a function receives a node or relationship value
  // instead of a bound variable.
  row.projected.insert("m", Value::node(**materialize_node_value(1, graph)));
  row.projected.insert("rl", Value::relationship(**materialize_rel_value(0, graph)));
  return row;
}

class GraphFunctions : public ::testing::TestWithParam<StoredAs> {
 protected:
  // The order matters: the row is built while every node is present, and removing node 5 comes
  // last, so the row ends up with dangling bindings as a real query could after a delete. The
  // label Favourite is interned before its key is attached to slot 2, which gives labels(t) a
  // second entry.
  GraphFunctions() {
    DirGraph& graph = stored_.graph();
    EXPECT_TRUE(graph.interner.get_or_intern("Favourite"));
    EXPECT_TRUE(dir_graph::add_node_label(graph, 2, fixture_key("Favourite")));
    row_ = graph_fn_row(graph);
    EXPECT_TRUE(graph.backend.remove_node(5));
  }

  // Enters each node's slot under its type. The degree cases pass the Node value m, which has to
  // be traced back to a slot by type and id.
  StoredGraph stored_{GetParam(), kGraphFnNodes, kGraphFnEdges, [](DirGraph& graph) {
                        for (std::uint32_t node = 0; node < kGraphFnNodes.size(); ++node) {
                          graph.type_indices.push_to_type(kGraphFnNodes[node].type, node);
                        }
                      }};
  // Stays empty, so evaluating $missing is an error. A case that mentions it and still succeeds
  // proves that the argument was not evaluated.
  QueryParams params_;
  ResultRow row_;
};

TEST_P(GraphFunctions, Table) {
  const std::string bound_vars =
      "error: shortest_path_length() args must be bound node variables (e.g. MATCH (a),(b) RETURN "
      "shortest_path_length(a, b))";
  const std::string two_args = "error: shortest_path_length() requires 2 node-variable args: shortest_path_length(a, b)";
  const std::string one_arg = "error: properties() requires 1 argument: a node or relationship";
  struct Case {
    const char* text;
    std::string expected;
  };
  // Some results need the graph in mind. degree(bob) is 2: KNOWS from Ann and LIKES to the Track,
  // with the edge to Gone removed. shortest_path_length(t, n) is 2 although both edges point the
  // other way, so direction is ignored. keys(s) comes back sorted, includes type and leaves out
  // git_sha, updated_at and modified_by. id(n, $missing) succeeds because the extra argument is
  // not evaluated. id(1 / 0) turns the failure into Null, while a missing parameter is reported.
  const Case cases[] = {
      // id and elementId
      {"id(r)", "Int64(0)"},
      {"id(n)", "String(\"p0\")"},
      {"id(nameless)", "Null"},
      {"id(m)", "String(\"p1\")"},
      {"id(rl)", "Int64(0)"},
      {"id(n, 1)", "String(\"p0\")"},
      {"id(n, $missing)", "String(\"p0\")"},
      {"id()", "Null"},
      {"id(42)", "Null"},
      {"id(1 / 0)", "Null"},
      {"elementId(n)", "String(\"0\")"},
      {"elementId(r)", "String(\"0\")"},
      {"elementId(s)", "String(\"1\")"},
      {"elementId(m)", "String(\"1\")"},
      {"elementId('x')", "Null"},
      // type, startNode, endNode: bound variables and relationship values, read from the storage
      {"type(s)", "String(\"LIKES\")"},
      {"type(rl)", "String(\"KNOWS\")"},
      {"type(lost)", "Null"},
      {"startNode(swapped)", graph_fn_line(Value::node_ref(0))},
      {"end_node(swapped)", graph_fn_line(Value::node_ref(1))},
      {"start_node(rl)", graph_fn_line(Value::node_ref(0))},
      {"endNode(lost)", "Null"},
      // keys and properties
      {"keys(s)", graph_fn_line(graph_fn_texts({"since", "type", "weight"}))},
      {"keys({b: 1, a: 2})", graph_fn_line(graph_fn_texts({"a", "b"}))},
      {"keys(n) = keys(properties(n))", "Boolean(true)"},
      {"keys(m) = keys(properties(bob))", "Boolean(true)"},
      {"keys(lost)", "Null"},
      {"keys()", "Null"},
      {"properties(r)",
       graph_fn_line(Value::map(datatypes::PropMap::from_pairs({{"type", Value::string("KNOWS")},
                                                                 {"weight", Value::int64(2)}})))},
      {"properties(m) = properties(bob)", "Boolean(true)"},
      {"properties(t).bpm", "Int64(120)"},
      {"properties({a: 1})", "Null"},
      {"properties(lost)", "Null"},
      {"properties()", one_arg},
      {"properties(n, r)", one_arg},
      // labels
      {"labels(t)", graph_fn_line(graph_fn_texts({"Track", "Favourite"}))},
      {"labels(m)", graph_fn_line(graph_fn_texts({"Person"}))},
      {"labels(r)", "Null"},
      // degrees: a self-loop counts twice in degree; a Node value is found by type and id
      {"degree(loop)", "Int64(2)"},
      {"inDegree(loop)", "Int64(1)"},
      {"outdegree(loop)", "Int64(1)"},
      {"degree(bob)", "Int64(2)"},
      {"outDegree(m)", "Int64(1)"},
      {"degree(far)", "Int64(0)"},
      {"degree()", "Null"},
      {"degree('x')", "Null"},
      // paths: deleted nodes and relationships are left out
      {"size(nodes(p))", "Int64(3)"},
      {"size(relationships(p))", "Int64(2)"},
      {"[x IN nodes(p) | x.title]", graph_fn_line(graph_fn_texts({"Ann", "Bob", "Song"}))},
      {"size(nodes(q))", "Int64(2)"},
      {"size(rels(q))", "Int64(1)"},
      {"nodes(n)", "Null"},
      {"rels(r)", "Null"},
      // shortest_path_length
      {"shortest_path_length(n, n)", "Int64(0)"},
      {"shortest_path_length(t, n)", "Int64(2)"},
      {"shortest_path_length(n, far)", "Null"},
      {"shortest_path_length(n, nobody)", "Null"},
      {"shortest_path_length(n, 'x')", bound_vars},
      {"shortest_path_length(n)", two_args},
      // stops and the user's input are reported, other failures are Null
      {"degree($missing)", "error: Missing parameter: $missing"},
      {"keys($missing)", "error: Missing parameter: $missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Built anew for each case, so nothing one evaluation leaves in the executor can affect the
    // next.
    CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
    EXPECT_EQ(evaluated(executor, c.text, row_), c.expected);
  }
}

TEST_P(GraphFunctions, AnArgumentPastTheCollectionCeilingFailsTheCall) {
  CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  // range includes both ends, so each list has 5000001 items and the two together 10000002, the
  // number in the message. The count therefore runs across the whole query, not per list. An
  // integer argument would otherwise make labels() Null, so the test shows that this error is not
  // swallowed.
  const std::string outcome = evaluated(executor, "labels(size(range(0, 5000000)) + size(range(0, 5000000)))", row_);
  EXPECT_TRUE(outcome.starts_with("error: Query materialized 10000002 collection items")) << outcome;
}

INSTANTIATE_TEST_SUITE_P(Storages, GraphFunctions, ::testing::Values(StoredAs::OwnMap, StoredAs::Disk),
                         [](const auto& info) { return info.param == StoredAs::Disk ? "Disk" : "Memory"; });

// labels(n)[0] has a shortcut; a literal index must agree with the same index as a parameter.
TEST(GraphFunctionLabels, ALiteralIndexAgreesWithAParameterIndex) {
  std::vector<FixtureNode> nodes;
  // Even slots are Track and odd ones Album, which the last check of this test relies on.
  for (int i = 0; i < 24; ++i) nodes.push_back({i % 2 == 0 ? "Track" : "Album", Value::int64(i), Value::null(), {}});
  StoredGraph stored{StoredAs::OwnMap, nodes, {}, [](DirGraph&) {}};
  DirGraph& graph = stored.graph();
  const char* const extra[] = {"Chill", "Loud", "Old"};
  for (const char* label : extra) ASSERT_TRUE(graph.interner.get_or_intern(label));
  // The fixed seed makes each run draw the same labels, so a failure can be reproduced.
  std::mt19937 random(56);
  for (std::uint32_t node = 0; node < nodes.size(); ++node) {
    // Zero to three draws from three labels, possibly repeating one. With its type, a node has
    // between one and four labels.
    const std::size_t count = random() % 4;
    for (std::size_t i = 0; i < count; ++i) dir_graph::add_node_label(graph, node, fixture_key(extra[random() % 3]));
  }
  for (std::uint32_t node = 0; node < nodes.size(); ++node) {
    ResultRow row;
    row.nodes.insert("n", node);
    row.projected.insert("m", Value::node(**materialize_node_value(node, graph)));
    // With at most four labels, index 4 is past the end for every node, while the negative values
    // cover counting from the back and running off the front.
    for (int k = -4; k <= 4; ++k) {
      SCOPED_TRACE(::testing::Message() << "node " << node << ", k " << k);
      QueryParams params;
      params["k"] = Value::int64(k);
      CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
      const std::string literal = evaluated(executor, "labels(n)[" + std::to_string(k) + "]", row);
      EXPECT_EQ(literal, evaluated(executor, "labels(n)[$k]", row));
      EXPECT_EQ(literal, evaluated(executor, "labels(m)[$k]", row));
    }
    const QueryParams none;
    CypherExecutor executor = CypherExecutor::with_params(graph, none, std::nullopt);
    // The comparisons above just show that three forms agree, and they could agree on a wrong
    // answer. This fixes a known value: the node's type comes first, before the extra labels.
    EXPECT_EQ(evaluated(executor, "labels(m)[0]", row), node % 2 == 0 ? "String(\"Track\")" : "String(\"Album\")");
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
