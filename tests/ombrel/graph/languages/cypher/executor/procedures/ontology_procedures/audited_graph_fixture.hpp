#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

// A small graph that breaks every check an ontology can declare, for the audit and its listings.
namespace ombrel::graph::languages::cypher::executor::ontology_procedures::testing {

using datatypes::Value;
using dir_graph::DirGraph;
using executor::testing::FixtureEdge;
using executor::testing::FixtureNode;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;
using ontology::ClassDecl;
using ontology::Enforcement;
using ontology::OntologyStore;
using ontology::RelationshipDecl;
using storage::InternedKey;

// Classes: Agent (required nick twice, age an integer; warn, property_types error), Person is_a
// Agent, Company (required b, a, b), Item (required tag). Relationships: LINKS transitive; OWNS
// from Agent to Company, required, required b, a, b, since an integer, at most one per node, the
// domain check an error and Person exempt from required_properties; PART_OF (warn) with its
// enforced inverse HAS_PART, symmetric; R with only a cardinality; SEES with an unenforced
// inverse.
inline OntologyStore audited_ontology() {
  OntologyStore store;
  ClassDecl agent;
  agent.required_properties = {"nick", "nick"};
  agent.property_types = {{"age", "integer"}};
  agent.enforcement = Enforcement::Warn;
  agent.enforcement_overrides = {{"property_types", Enforcement::Error}};
  store.classes["Agent"] = agent;
  store.classes["Person"].is_a = "Agent";
  store.classes["Company"].required_properties = {"b", "a", "b"};
  store.classes["Item"].required_properties = {"tag"};
  store.relationships["LINKS"].transitive = true;
  RelationshipDecl owns;
  owns.domain = "Agent";
  owns.range = "Company";
  owns.required = true;
  owns.required_properties = {"b", "a", "b"};
  owns.property_types = {{"since", "integer"}};
  owns.cardinality = ontology::CardinalityDecl{std::nullopt, 1};
  owns.enforcement_overrides = {{"domain", Enforcement::Error}};
  owns.exempt = {{"required_properties", {"Person"}}};
  store.relationships["OWNS"] = owns;
  RelationshipDecl part_of;
  part_of.inverse_name = "HAS_PART";
  part_of.inverse_enforced = true;
  part_of.symmetric = true;
  part_of.enforcement = Enforcement::Warn;
  store.relationships["PART_OF"] = part_of;
  store.relationships["R"].cardinality = ontology::CardinalityDecl{1, 2};
  store.relationships["SEES"].inverse_name = "SEEN_BY";
  return store;
}

// Nodes, titled "n{index}": 0 Person complete; 1 Person without nick and a String age; 2 Agent;
// 3 Company without b; 4 Company bare; 5-20 Item, all tagged but 20.
inline std::vector<FixtureNode> audited_nodes() {
  const auto titled = [](std::size_t index, const char* type, std::vector<std::pair<std::string, Value>> properties) {
    const Value title = Value::string("n" + std::to_string(index));
    return FixtureNode{type, Value::int64(static_cast<std::int64_t>(index)), title, std::move(properties)};
  };
  std::vector<FixtureNode> nodes = {
      titled(0, "Person", {{"nick", Value::string("ann")}, {"age", Value::int64(30)}}),
      titled(1, "Person", {{"age", Value::string("old")}}),
      titled(2, "Agent", {{"nick", Value::string("bot")}}),
      titled(3, "Company", {{"name", Value::string("acme")}, {"a", Value::int64(1)}}),
      titled(4, "Company", {}),
  };
  for (std::size_t index = 5; index < 20; ++index) nodes.push_back(titled(index, "Item", {{"tag", Value::string("t")}}));
  nodes.push_back(titled(20, "Item", {}));
  return nodes;
}

// OWNS: 0→3 complete; 0→4 without b (exempt: Person); 2→3 without b and a, since a String;
// 3→5 (wrong source and target); 5→3 (wrong source). PART_OF 5→6 answered by HAS_PART 6→5,
// PART_OF 6→7 and 7→6 unanswered. LINKS 5→6→7 without 5→7.
inline std::vector<FixtureEdge> audited_edges() {
  const auto i = [](std::int64_t value) { return Value::int64(value); };
  return {
      {0, 3, "OWNS", {{"a", i(1)}, {"b", i(2)}, {"since", i(2000)}}},
      {0, 4, "OWNS", {{"a", i(1)}}},
      {2, 3, "OWNS", {{"since", Value::string("x")}}},
      {3, 5, "OWNS", {{"a", i(1)}, {"b", i(1)}}},
      {5, 3, "OWNS", {{"a", i(1)}, {"b", i(1)}}},
      {5, 6, "PART_OF", {}},
      {6, 5, "HAS_PART", {}},
      {6, 7, "PART_OF", {}},
      {7, 6, "PART_OF", {}},
      {5, 6, "LINKS", {}},
      {6, 7, "LINKS", {}},
  };
}

// The node of a type the interner does not know (index 21), with an OWNS edge to 3: its
// domain-side class cannot be named.
inline constexpr std::uint32_t kNamelessNode = 21;

// The audited graph on own maps, its ontology installed and its types indexed, with the
// nameless node and its edge added last.
class AuditedGraph {
 public:
  AuditedGraph()
      : stored_(StoredAs::OwnMap, audited_nodes(), audited_edges(), [](DirGraph& graph) {
          graph.ontology = std::make_shared<const OntologyStore>(audited_ontology());
          executor::testing::index_node_types(graph);
          const auto nameless = graph.backend.add_node(
              dir_graph::NodeData{Value::int64(kNamelessNode), Value::null(), InternedKey::from_name("Nameless"), {}});
          EXPECT_EQ(nameless.value_or(0), kNamelessNode);
          EXPECT_TRUE(graph.backend.add_edge(
              kNamelessNode, 3,
              storage::EdgeData{InternedKey::from_name("OWNS"),
                                dir_graph::EdgeProperties(executor::testing::keyed(
                                    {{"a", Value::int64(1)}, {"b", Value::int64(1)}}))}));
        }) {}
  DirGraph& graph() { return stored_.graph(); }

 private:
  StoredGraph stored_;
};

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures::testing
