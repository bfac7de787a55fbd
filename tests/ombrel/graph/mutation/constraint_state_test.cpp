/*
 * Checks which claims and breaches a full capture of a graph's constraints reports. The tests
 * build a small graph, set the rules directly in the graph's schema and constraint maps, call
 * capture_all once and compare the two resulting collections. Claims map a unique or primary-key
 * value to the nodes holding it, while invalid holds one entry for a value that breaks a not-null
 * or declared-type rule. Rules can be set before or after the nodes are added, because only the
 * capture reads them here.
 */
#include "ombrel/graph/mutation/constraint_state.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::mutation {
namespace {

using constraints::DeclaredType;
using constraints::EntityKind;
using dir_graph::DirGraph;
using dir_graph::testing::add_node;
using Occupants = std::set<std::uint32_t>;

// Creates the schema definition on first use. The names replace earlier required fields of the
// type instead of adding to them.
void require(DirGraph& graph, const std::string& type, std::vector<std::string> names) {
  if (!graph.schema_definition) graph.schema_definition.emplace();
  graph.schema_definition->node_schemas[type].required_fields = std::move(names);
}

void declare_unique(DirGraph& graph, const std::string& type, std::vector<std::string> properties) {
  graph.unique_indices[{type, properties}] = {};  // the capture reads declarations, not the index
}

// An empty weight leaves the key out of the edge, while Value::null() passes the key with a null
// value, so both forms of a missing property can be tested. The function returns void because
// ASSERT_TRUE needs that.
void add_weighted_edge(DirGraph& graph, std::uint32_t source, std::uint32_t target, std::optional<Value> weight) {
  std::vector<storage::KeyValue> pairs;
  if (weight) pairs.emplace_back(*graph.interner.get_or_intern("weight"), *weight);
  const auto type = *graph.interner.get_or_intern("RATED");
  ASSERT_TRUE(graph.backend.add_edge(source, target, dir_graph::EdgeData{type, dir_graph::EdgeProperties(std::move(pairs))}));
}

TEST(ConstraintState, NothingDeclaredCapturesNothing) {
  DirGraph graph;
  add_node(graph, "Person", Value::int64(1), {{"email", Value::string("a")}});
  const auto state = ConstraintState::capture_all(graph);
  EXPECT_TRUE(state.claims.empty());
  EXPECT_TRUE(state.invalid.empty());
}

TEST(ConstraintState, ClaimsAndBreachesOfNodeRules) {
  DirGraph graph;
  // Ann and bob share id 1 and the email, so both claims list both nodes. The capture records who
  // holds a value and does not report the sharing as an invalid value.
  const auto ann = add_node(graph, "Person", Value::int64(1), {{"email", Value::string("a@x")}, {"age", Value::int64(3)}});
  const auto bob = add_node(graph, "Person", Value::int64(1), {{"email", Value::string("a@x")}, {"age", Value::null()}});
  const auto cid = add_node(graph, "Person", Value::int64(2), {{"_provisional", Value::boolean(true)}, {"age", Value::int64(4)}});
  declare_unique(graph, "Person", {"email"});
  require(graph, "Person", {"email", "type"});
  // The primary key produces claims like a declared unique property does, which is where the two
  // id claims come from.
  graph.schema_definition->node_schemas["Person"].primary_key = "id";
  // Int64 values do not satisfy Float here, so the ages 3 and 4 are breaches although both are
  // numbers.
  graph.ddl_property_type_constraints["Person"]["age"] = DeclaredType::Float;

  const auto state = ConstraintState::capture_all(graph);
  using C = ClaimKey;
  const std::vector<std::string> email{"email"}, id{"id"};
  EXPECT_EQ(state.claims.size(), 3u) << "one email claim, two id claims; the third node has no email";
  EXPECT_EQ(state.claims.at(C{"Person", email, {Value::string("a@x")}}), (Occupants{ann, bob}));
  EXPECT_EQ(state.claims.at(C{"Person", id, {Value::int64(1)}}), (Occupants{ann, bob}));
  EXPECT_EQ(state.claims.at(C{"Person", id, {Value::int64(2)}}), (Occupants{cid}));
  // The provisional node lacks its email without a breach but still fails its declared type;
  // the null age passes, "type" is never missing.
  const std::unordered_set<InvalidValue, InvalidValueHash> expected{
      {"Person", "age", ann, false, Value::int64(3), EntityKind::Node, Rule{DeclaredType::Float}},
      {"Person", "age", cid, false, Value::int64(4), EntityKind::Node, Rule{DeclaredType::Float}},
  };
  EXPECT_EQ(state.invalid, expected);
}

TEST(ConstraintState, RelationshipNotNullGivesOneBreachPerLackingRelationship) {
  DirGraph graph;
  const auto a = add_node(graph, "P", Value::int64(1));
  const auto b = add_node(graph, "P", Value::int64(2));
  // The relationships get indexes 0 to 3 in this order, and the expected entries below refer to
  // them. The first has a valid weight and must not appear.
  add_weighted_edge(graph, a, b, Value::float64(0.5));
  add_weighted_edge(graph, a, b, std::nullopt);
  add_weighted_edge(graph, b, a, Value::null());
  add_weighted_edge(graph, b, b, Value::string("x"));
  graph.rel_ddl_not_null_constraints.insert({"RATED", "weight"});
  graph.rel_ddl_property_type_constraints["RATED"]["weight"] = DeclaredType::Float;
  const auto state = ConstraintState::capture_all(graph);
  // The null weight of relationship 2 breaks only the not-null rule, since a null passes the type
  // check. The text "x" of relationship 3 is present, so it breaks only the Float rule.
  const std::unordered_set<InvalidValue, InvalidValueHash> expected{
      {"RATED", "weight", 1, false, Value::null(), EntityKind::Relationship, Rule{}},
      {"RATED", "weight", 2, false, Value::null(), EntityKind::Relationship, Rule{}},
      {"RATED", "weight", 3, false, Value::string("x"), EntityKind::Relationship, Rule{DeclaredType::Float}},
  };
  EXPECT_EQ(state.invalid, expected);
  // A rule without a declared type is the not-null rule, so its text is "Required".
  EXPECT_EQ(rule_text(Rule{}), "Required");
  EXPECT_EQ(rule_text(Rule{DeclaredType::LocalDateTime}), "Typed(LocalDateTime)");
}

}  // namespace
}  // namespace ombrel::graph::mutation
