/*
 * Runs the write scope checks on a graph of four nodes and two relationships and compares the
 * exact refusal texts. A table pairs each scope with a check wrapped as a closure, and the whole
 * table runs once per storage kind, with the scope set on the shared graph just before each check.
 * A second test covers the helpers that the messages build on: the type of a stored node and the
 * printed form of the allowed set.
 */
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::write_scope {
namespace {

using datatypes::Value;
using dir_graph::TextSet;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// Person 0 KNOWS Company 1; City 2 IN Country 3.
StoredGraph scoped_graph(StoredAs storage) {
  // Ids count from 1 but relationships name nodes by position from 0, so the City with id 3 is
  // node 2.
  const auto node = [](const char* type, std::int64_t id) {
    return FixtureNode{type, Value::int64(id), Value::null(), {}};
  };
  return StoredGraph(storage, {node("Person", 1), node("Company", 2), node("City", 3), node("Country", 4)},
                     {{0, 1, "KNOWS", {}}, {2, 3, "IN", {}}}, [](dir_graph::DirGraph&) {});
}

// Source node, target node and relationship number; the last follows the order of the list in
// scoped_graph.
constexpr EdgeBinding kKnows{0, 1, 0};
constexpr EdgeBinding kIn{2, 3, 1};

std::string outcome_text(const std::expected<void, std::string>& outcome) {
  return outcome ? std::string("ok") : outcome.error();
}

TEST(WriteScope, ChecksAgainstTheScope) {
  using Check = std::function<std::expected<void, std::string>(const dir_graph::DirGraph&)>;
  struct Case {
    const char* name;
    // No scope allows all writes, while an empty scope allows none; the table has cases for both.
    std::optional<TextSet> scope;
    Check check;
    std::string expected;
  };
  const auto node_type = [](const char* type) {
    return Check([type](const dir_graph::DirGraph& g) { return enforce_write_scope(g, type); });
  };
  // The closure runs long after this lambda has returned, so the binding is captured by value.
  const auto bound = [](EdgeBinding binding) {
    return Check([binding](const dir_graph::DirGraph& g) { return enforce_bound_edge_write_scope(g, binding); });
  };
  const auto graph_wide = Check([](const dir_graph::DirGraph& g) { return reject_graph_wide_write(g, "db.cdc.disable"); });
  // Nodes 90 and 91 do not exist in the graph. Under a scope their types read as empty and the
  // write is refused; without one the same call succeeds.
  const auto far_edge = Check([](const dir_graph::DirGraph& g) { return enforce_edge_write_scope(g, "X", 90, 91); });
  // A relationship passes if one endpoint type is allowed: with the scope {Person}, KNOWS from
  // Person to Company is accepted and IN from City to Country is refused. Type names match by
  // exact case, and the allowed set is printed sorted whatever order it was given in.
  const std::vector<Case> cases = {
      {"one allowed endpoint", TextSet{"Person"}, bound(kKnows), "ok"},
      {"no allowed endpoint", TextSet{"Person"}, bound(kIn),
       "write scope violation: relationship 'IN' connects 'City' to 'Country' and neither endpoint type is in the "
       "allowed write set (Person)"},
      {"allowed node type", TextSet{"Person"}, node_type("Person"), "ok"},
      {"sorted set", TextSet{"Person", "Company"}, node_type("City"),
       "write scope violation: node type 'City' is not in the allowed write set (Company, Person)"},
      {"case matters", TextSet{"Person"}, node_type("person"),
       "write scope violation: node type 'person' is not in the allowed write set (Person)"},
      {"empty scope", TextSet{}, node_type("Person"),
       "write scope violation: node type 'Person' is not in the allowed write set ()"},
      {"graph-wide write under a scope", TextSet{"Person", "City"}, graph_wide,
       "write scope violation: db.cdc.disable reaches beyond the node types a write scope can allow, so it is "
       "refused while one is set (allowed write set: City, Person)"},
      {"no live endpoints", TextSet{"Person"}, far_edge,
       "write scope violation: relationship 'X' connects '' to '' and neither endpoint type is in the allowed "
       "write set (Person)"},
      {"no stored relationship", TextSet{"Person"}, bound({2, 3, 77}),
       "write scope violation: relationship '' connects 'City' to 'Country' and neither endpoint type is in the "
       "allowed write set (Person)"},
      {"without a scope nothing is looked up", std::nullopt, far_edge, "ok"},
      {"without a scope every type", std::nullopt, node_type("City"), "ok"},
      {"without a scope a graph-wide write", std::nullopt, graph_wide, "ok"},
  };
  for (const StoredAs storage : testing::kEveryStorage) {
    auto stored = scoped_graph(storage);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testing::stored_as_name(storage)) + ": " + c.name);
      // Assigned for each case, including the ones without a scope, since the graph still has the
      // scope of the case before.
      stored.graph().write_scope = c.scope;
      EXPECT_EQ(outcome_text(c.check(stored.graph())), c.expected);
    }
  }
}

TEST(WriteScope, StoredNodeTypes) {
  auto stored = scoped_graph(StoredAs::OwnMap);
  dir_graph::DirGraph& graph = stored.graph();
  EXPECT_EQ(stored_node_type(graph, 2), "City");
  EXPECT_EQ(stored_node_type(graph, 40), "");
  // Relationship 1 is attached to node 2, so it goes first and the node is removed with nothing
  // connected to it.
  ASSERT_TRUE(graph.backend.remove_edge(1));
  ASSERT_TRUE(graph.backend.remove_node(2));
  EXPECT_EQ(stored_node_type(graph, 2), "") << "a deleted node";
  graph.write_scope = TextSet{"Company"};
  // A deleted node has the empty type, which is not in the set, so a scoped write to it is refused
  // instead of let through.
  EXPECT_EQ(outcome_text(enforce_write_scope(graph, stored_node_type(graph, 2))),
            "write scope violation: node type '' is not in the allowed write set (Company)");
  // Sorting is by character code, so capital B comes before a.
  EXPECT_EQ(allowed_write_set(TextSet{"b", "B", "a"}), "B, a, b");
  EXPECT_EQ(allowed_write_set(TextSet{}), "");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::write_scope
