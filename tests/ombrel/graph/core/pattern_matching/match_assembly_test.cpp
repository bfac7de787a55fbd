/*
 * Checks how a PatternExecutor turns node indices into bindings and how a PatternMatch grows hop
 * by hop. The first test reads the nodes of a MatcherGraph as full records and as bare references,
 * and the second checks what HopContext::of derives from an edge pattern. The MatchExtension tests
 * seed a match, extend it with a HopContext and a hand-made binding::Edge, and then inspect its
 * bindings, its path and the answer of reuses_bound_relationship. No node is added to the graph
 * behind those tests, because with node_refs_only the indices are carried along as plain numbers.
 */
#include <gtest/gtest.h>

#include "matcher_fixture.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using testing::MatcherGraph;
using dir_graph::DirGraph;
using dir_graph::NodeData;
using testing::StorageKind;

const QueryParams kNoParams;

NodePattern node_named(std::optional<std::string> variable) {
  NodePattern node;
  node.variable = std::move(variable);
  return node;
}

EdgePattern edge_named(std::optional<std::string> variable, bool needs_path_info = true) {
  EdgePattern edge;
  edge.variable = std::move(variable);
  edge.needs_path_info = needs_path_info;
  return edge;
}

// The last argument is the relationship's own index and is what identifies it: hop_edge(0, 1, 4)
// and hop_edge(1, 0, 4) are one relationship walked in opposite directions.
binding::Edge hop_edge(std::uint32_t from, std::uint32_t to, std::uint32_t edge) {
  return binding::Edge{InternedKey::from_name("R"), from, to, edge};
}

// The id is null and the properties are empty so that nothing but the title varies. A failed
// insertion is recorded by EXPECT_TRUE without ending the test, and index 0 is then returned.
std::uint32_t add_titled(DirGraph& graph, Value title) {
  const auto node = graph.backend.add_node(
      NodeData{Value::null(), std::move(title), testing::matcher_key("Own"), storage::PropertyStorage()});
  EXPECT_TRUE(node);
  return node.value_or(0);
}

TEST(MatchAssembly, NodeToBindingReadsEveryCellKindAndNamesWhatIsMissing) {
  MatcherGraph fixture(StorageKind::Memory);
  DirGraph& graph = fixture.graph();
  const PatternExecutor executor{.graph = graph, .prebound = empty_bindings(), .params = kNoParams};
  // These three nodes keep equal values in different places, so one set of expectations serves
  // them. Dereferencing `own` relies on the Memory kind chosen above, as a Disk fixture leaves it
  // empty.
  for (const std::uint32_t node : {*fixture.own, fixture.columnar, fixture.mapped}) {
    SCOPED_TRACE(node);
    const auto bound = std::get<binding::Node>(executor.node_to_binding(node));
    EXPECT_EQ(bound.index, node);
    EXPECT_EQ(bound.record->title, "Heading");
    EXPECT_EQ(bound.record->id, Value::int64(7));
    EXPECT_EQ(bound.record->properties.at("i"), Value::int64(5));
    EXPECT_EQ(bound.record->properties.at("o"), Value::string("ov")) << "the overflow data and the mapped base too";
  }
  EXPECT_EQ(std::get<binding::Node>(executor.node_to_binding(fixture.columnar)).record->node_type, "Col");
  EXPECT_EQ(std::get<binding::Node>(executor.node_to_binding(fixture.mapped)).record->node_type, "Base");

  // A removed node still yields a binding under its old index. The type and title fall back to
  // "Unknown", the id to null and the properties to an empty map.
  const auto removed = std::get<binding::Node>(executor.node_to_binding(fixture.vacant));
  EXPECT_EQ(removed.index, fixture.vacant);
  EXPECT_EQ(removed.record->node_type, "Unknown");
  EXPECT_EQ(removed.record->title, "Unknown");
  EXPECT_EQ(removed.record->id, Value::null());
  EXPECT_TRUE(removed.record->properties.empty());
  // This node exists, but its type key was not interned in the graph, so the type name falls back
  // to the same word as for a removed node.
  const auto nameless = std::get<binding::Node>(executor.node_to_binding(fixture.nameless));
  EXPECT_EQ(nameless.index, fixture.nameless);
  EXPECT_EQ(nameless.record->node_type, "Unknown");

  struct Titled {
    Value title;
    const char* text;
  };
  // Titles are bound as text whatever their value kind. Strings pass unquoted and numbers print in
  // their shortest form, so 1.0 becomes "1", while booleans and null show their debug form.
  const Titled titles[] = {{Value::int64(7), "7"},           {Value::float64(1.0), "1"},
                           {Value::float64(0.25), "0.25"},   {Value::string("Blue Train"), "Blue Train"},
                           {Value::unique_id(12), "12"},     {Value::boolean(true), "Boolean(true)"},
                           {Value::null(), "Null"}};
  for (const Titled& t : titles) {  // added after the removal checks, as they may take the vacant slot
    const std::uint32_t node = add_titled(graph, t.title);
    const auto bound = std::get<binding::Node>(executor.node_to_binding(node));
    EXPECT_EQ(bound.record->title, t.text);
    EXPECT_EQ(bound.record->node_type, "Own");
  }
  // With node_refs_only the binding carries the index and no record, so a removed node gives the
  // same kind of result as a live one.
  const PatternExecutor refs{.graph = graph, .prebound = empty_bindings(), .params = kNoParams, .node_refs_only = true};
  for (const std::uint32_t node : {*fixture.own, fixture.vacant}) {
    EXPECT_EQ(std::get<binding::NodeRef>(refs.node_to_binding(node)).index, node);
  }
  // Seeding binds the start node under its variable and opens no path. Without a variable the
  // match has no bindings, so nothing in it tells where it began.
  const PatternMatch seeded = refs.seed_match(node_named("a"), *fixture.own);
  ASSERT_EQ(seeded.bindings.size(), 1u);
  EXPECT_EQ(seeded.bindings[0].first, "a");
  EXPECT_FALSE(seeded.path);
  EXPECT_TRUE(refs.seed_match(node_named(std::nullopt), *fixture.own).bindings.empty());
}

TEST(MatchAssembly, HopContextFlags) {
  struct Case {
    const char* name;
    EdgePattern edge;
    std::optional<std::string> anon_binding;
    bool record_hop, records_relationship;
  };
  EdgePattern range = edge_named(std::nullopt);
  // The pair is the minimum and maximum hop count, here one to three hops.
  range.var_length = std::pair<std::uint64_t, std::uint64_t>{1, 3};
  EdgePattern named_range = range;
  named_range.variable = "p";
  EdgePattern unrecorded_range = range;
  unrecorded_range.needs_path_info = false;
  // records_relationship is false just for the two edges that have neither a variable nor path
  // info. record_hop is true for recorded single hops and false for ranges. A nameless range that
  // needs path info gets a generated name, while a named one keeps its own and needs none.
  const Case cases[] = {
      {"named single hop", edge_named("r"), std::nullopt, true, true},
      {"nameless single hop with path info", edge_named(std::nullopt), std::nullopt, true, true},
      {"nameless single hop without path info", edge_named(std::nullopt, false), std::nullopt, false, false},
      {"nameless range with path info", range, "__anon_vlpath_3", false, true},
      {"named range", named_range, std::nullopt, false, true},
      {"nameless range without path info", unrecorded_range, std::nullopt, false, false},
  };
  const NodePattern next = node_named("b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 3 passed here is the number that ends up in "__anon_vlpath_3"; the final argument comes
    // back as last_hop.
    const HopContext hop = HopContext::of(c.edge, next, 3, true);
    EXPECT_EQ(hop.anon_binding, c.anon_binding);
    EXPECT_EQ(hop.record_hop, c.record_hop);
    EXPECT_EQ(hop.records_relationship, c.records_relationship);
    EXPECT_TRUE(hop.last_hop);
  }
}

// Gives each test a fresh empty graph and an executor over it that binds bare node references.
// graph_ is declared first because members are initialized in declaration order and executor_ is
// given graph_.
class MatchExtension : public ::testing::Test {
 protected:
  DirGraph graph_;
  const PatternExecutor executor_{.graph = graph_, .prebound = empty_bindings(), .params = kNoParams,
                                  .node_refs_only = true};
};

TEST_F(MatchExtension, SeparateRelationshipsStayApartAndRangesOwnTheirSteps) {
  // (a)-[r]->(b)-[s]->(c): s may not take r's relationship.
  const EdgePattern r = edge_named("r");
  const NodePattern b = node_named("b");
  PatternMatch match = executor_.extend_match(executor_.seed_match(node_named("a"), 0), HopContext::of(r, b, 1, false),
                                              hop_edge(0, 1, 4), 1);
  // Relationship 4 counts as used although it is now walked from 1 back to 0, since the comparison
  // goes by edge index and not by endpoints.
  EXPECT_TRUE(PatternExecutor::reuses_bound_relationship(match, hop_edge(1, 0, 4)));
  EXPECT_FALSE(PatternExecutor::reuses_bound_relationship(match, hop_edge(1, 2, 5)));

  // (a)-[p*1..3]->(b)-[r]->(c): r may not take one of p's steps, nor p one of r's.
  PatternMatch ranged;
  // A step holds its type, the node reached and the edge taken; after the steps come the hop
  // count, the start and the end. This range runs from 0 to 2 over edges 1 and 2, so a hop over
  // edge 2 collides and one over edge 3 does not.
  ranged.bindings.emplace_back("p", binding::VarPath{{{InternedKey::from_name("R"), 1, 1}, {InternedKey::from_name("R"), 2, 2}}, 2, 0, 2});
  EXPECT_TRUE(PatternExecutor::reuses_bound_relationship(ranged, hop_edge(2, 3, 2)));
  EXPECT_FALSE(PatternExecutor::reuses_bound_relationship(ranged, hop_edge(2, 3, 3)));
  // The candidate may be a range too: its single step takes edge 4, which `match` already holds as
  // r.
  EXPECT_TRUE(PatternExecutor::reuses_bound_relationship(match, binding::VarPath{{{InternedKey::from_name("R"), 9, 4}}, 1, 1, 9}));
  EXPECT_FALSE(PatternExecutor::reuses_bound_relationship(match, binding::VarPath{{}, 2, 1, 9}))
      << "a path kept as endpoints only never collides";
  // The number 4 is a node index here, and node bindings are not compared with relationship
  // indices.
  EXPECT_FALSE(PatternExecutor::reuses_bound_relationship(match, binding::NodeRef{4}));

  // A nameless relationship without path info is not recorded: later hops may take it again.
  const EdgePattern unrecorded = edge_named(std::nullopt, false);
  // The one binding is b. Edge 7 is held neither there nor in a path, which is why the hop back
  // over it is let through.
  const PatternMatch loose = executor_.extend_match(PatternMatch{}, HopContext::of(unrecorded, b, 1, false), hop_edge(0, 1, 7), 1);
  EXPECT_FALSE(loose.path);
  EXPECT_EQ(loose.bindings.size(), 1u);
  EXPECT_FALSE(PatternExecutor::reuses_bound_relationship(loose, hop_edge(1, 0, 7)));
}

TEST_F(MatchExtension, PathStartsAtTheFirstRecordedHopAndRebindingAddsAnEntry) {
  const EdgePattern unrecorded = edge_named(std::nullopt, false);
  const EdgePattern recorded = edge_named(std::nullopt);
  const EdgePattern named = edge_named("s");
  const NodePattern b = node_named("b");
  const NodePattern a = node_named("a");
  // The walk goes 0 to 1 over edge 10 unrecorded, back to 0 over edge 11 recorded, and to 1 again
  // over edge 12 under the name s.
  PatternMatch match = executor_.seed_match(a, 0);
  match = executor_.extend_match(match, HopContext::of(unrecorded, b, 1, false), hop_edge(0, 1, 10), 1);
  EXPECT_FALSE(match.path);
  match = executor_.extend_match(match, HopContext::of(recorded, a, 3, false), hop_edge(1, 0, 11), 0);
  match = executor_.extend_match(match, HopContext::of(named, b, 5, true), hop_edge(0, 1, 12), 1);
  ASSERT_TRUE(match.path);
  // The path starts at node 1, where the first recorded hop leaves, and not at the seed node 0.
  EXPECT_EQ(match.path->start, 1u);
  ASSERT_EQ(match.path->hops.size(), 2u);
  EXPECT_EQ(match.path->hops[0].node, 0u);
  EXPECT_EQ(match.path->hops[0].edge, 11u);
  EXPECT_EQ(match.path->hops[1].node, 1u);
  EXPECT_EQ(match.path->hops[1].edge, 12u);

  std::vector<std::string> names;
  for (const auto& [name, binding] : match.bindings) names.push_back(name);
  // A hop's relationship is bound before its target, hence s ahead of the last b. The nameless
  // recorded hop adds no relationship entry and is known through the path alone.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a", "s", "b"}));
  EXPECT_EQ(std::get<binding::NodeRef>(match.bindings[2].second).index, 0u) << "a bound again: a second entry";
  // The endpoints 5 and 6 match nothing in the walk, so the edge index by itself decides.
  EXPECT_TRUE(PatternExecutor::reuses_bound_relationship(match, hop_edge(5, 6, 11))) << "a hop in the path is in use";
}

TEST_F(MatchExtension, BoundTargetPrefersPreboundThenTheFirstNodeBinding) {
  // The name a occurs twice here and once in the bindings below with node 1; the first prebound
  // entry, 9, has to win over both.
  const PreboundNodes prebound{{"x", 4}, {"a", 9}, {"a", 8}};
  const PatternExecutor executor{.graph = graph_, .prebound = prebound, .params = kNoParams, .node_refs_only = true};
  MatchBindings bindings;
  bindings.emplace_back("b", hop_edge(0, 1, 3));
  bindings.emplace_back("b", binding::NodeRef{6});
  bindings.emplace_back("b", binding::NodeRef{7});
  bindings.emplace_back("a", binding::NodeRef{1});
  EXPECT_EQ(executor.bound_target(node_named("a"), bindings), 9u);
  EXPECT_EQ(executor.bound_target(node_named("b"), bindings), 6u) << "an edge binding of that name is passed over";
  // An empty result means that the target is not yet fixed; a node without a variable can never be
  // fixed by name.
  EXPECT_EQ(executor.bound_target(node_named("c"), bindings), std::nullopt);
  EXPECT_EQ(executor.bound_target(node_named(std::nullopt), bindings), std::nullopt);
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
