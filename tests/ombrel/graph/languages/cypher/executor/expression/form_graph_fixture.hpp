#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

// A small memory graph (two people and a track, KNOWS and LIKES between them) and a row that
// binds a node, a vanished node, a relationship, a vanished relationship, a path and projected
// values, for the tables of the expression forms.
namespace ombrel::graph::languages::cypher::executor::testing {

inline constexpr std::uint32_t kVanishedNode = 9;
inline constexpr std::uint32_t kVanishedEdge = 7;

inline const std::vector<FixtureNode> kFormNodes = {
    {"Person", Value::string("p0"), Value::string("Ann"), {{"age", Value::int64(30)}}},
    {"Person", Value::string("p1"), Value::string("Bob"), {{"age", Value::int64(40)}}},
    {"Track", Value::string("t0"), Value::string("Song"), {{"bpm", Value::int64(120)}}},
    {"Person", Value::string("p3"), Value::string("Deleted"), {}},
};
inline const std::vector<FixtureEdge> kFormEdges = {
    {0, 1, "KNOWS", {{"weight", Value::int64(2)}}},
    {1, 2, "LIKES", {{"weight", Value::int64(1)}}},
};

inline QueryParams form_params() {
  QueryParams params;
  params["xs"] = Value::list({Value::int64(10), Value::int64(20), Value::int64(30)});
  return params;
}

inline Value list_of(std::initializer_list<std::int64_t> items) {
  std::vector<Value> values;
  for (const std::int64_t item : items) values.push_back(Value::int64(item));
  return Value::list(std::move(values));
}

// Node 0 as n, a vanished node, the KNOWS edge as r, the two-hop path as p, and projected
// values: an integer, node 1 as a value, a list and a grouped count.
inline ResultRow form_row(const DirGraph& graph) {
  ResultRow row;
  row.nodes.insert("n", 0);
  row.nodes.insert("gone", kVanishedNode);
  row.nodes.insert("deleted", 3);
  row.relationships.insert("r", EdgeBinding{0, 1, 0});
  row.relationships.insert("lost", EdgeBinding{1, 2, kVanishedEdge});
  row.paths.insert("p", PathBinding{0, 2, {{fixture_key("KNOWS"), 1, 0}, {fixture_key("LIKES"), 2, 1}}});
  row.projected.insert("a", Value::int64(30));
  row.projected.insert("m", Value::node(**materialize_node_value(1, graph)));
  row.projected.insert("xs", list_of({1, 2, 3}));
  row.projected.insert("count(n)", Value::int64(7));
  return row;
}

// Node 0 also carries the secondary label Fan; node 3 was deleted.
class FormGraphTest : public ::testing::Test {
 protected:
  FormGraphTest() {
    DirGraph& graph = stored_.graph();
    EXPECT_TRUE(graph.interner.get_or_intern("Fan"));
    EXPECT_TRUE(dir_graph::add_node_label(graph, 0, fixture_key("Fan")));
    EXPECT_TRUE(graph.backend.remove_node(3));
  }

  StoredGraph stored_{StoredAs::OwnMap, kFormNodes, kFormEdges, [](DirGraph&) {}};
  QueryParams params_ = form_params();
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  ResultRow row_ = form_row(stored_.graph());
};

}  // namespace ombrel::graph::languages::cypher::executor::testing
