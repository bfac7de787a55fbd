/*
 * Checks the hints that point out node types without connections and properties that might join
 * two types. Unlike the connection map tests, these use real nodes and edges, because the
 * connection statistics are computed from the graph and the overlaps from stored property values.
 * A gate on the number of types and edges decides whether anything is written, then the
 * disconnected types come first and the join candidates second, each part left out when it has
 * nothing to report. Supporting types take no part in either.
 */
#include "ombrel/graph/introspection/describe/exploration_hints.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::add_own_map_node;
using testing::add_plain_edge;
using testing::NamedProperties;

// The statistics are computed anew on each call, so a test may add an edge and ask again, as
// CandidatesAlone does.
std::string hints_of(const DirGraph& graph) {
  std::string out;
  write_exploration_hints(out, graph, compute_connection_type_stats(graph));
  return out;
}

// One X node linked to one Y node: the edge that opens the gate.
void link_x_to_y(DirGraph& graph) {
  // Negative ids keep these nodes apart from those of add_nodes_with, which count up from 1.
  const auto x = add_own_map_node(graph, "X", Value::int64(-1), Value::null());
  const auto y = add_own_map_node(graph, "Y", Value::int64(-2), Value::null());
  add_plain_edge(graph, x, y, "LINK");
}

// Lists `count` types T000.. of no node in the type index, `supporting` more under X.
void list_empty_types(DirGraph& graph, int count, int supporting = 0) {
  // The entry exists but holds no node. Such a type still counts for the gate and can be reported
  // as disconnected.
  for (int i = 0; i < count; ++i) graph.type_indices.entry_or_default(fmt::format("T{:03}", i));
  for (int i = 0; i < supporting; ++i) {
    const std::string name = fmt::format("S{:03}", i);
    graph.type_indices.entry_or_default(name);
    // X as the parent makes the type a supporting one, so it adds to the type index but not to the
    // core types.
    graph.parent_types->emplace(name, "X");
  }
}

void add_nodes_with(DirGraph& graph, const std::string& type, const std::vector<NamedProperties>& nodes) {
  // The counter is shared by all calls and goes on from test to test, so ids differ between types
  // as well. Their values depend on which tests ran before and should not appear in expected text.
  static std::int64_t next_id = 0;
  for (const NamedProperties& properties : nodes) add_own_map_node(graph, type, Value::int64(++next_id), Value::null(), properties);
}

// Without a code the node adds nothing to the distinct values of that property, so the name and
// code counts of a type can differ.
NamedProperties named(const char* name) { return {{"name", Value::string(name)}}; }
NamedProperties named_and_coded(const char* name, std::int64_t code) {
  return {{"name", Value::string(name)}, {"code", Value::int64(code)}};
}

TEST(ExplorationHints, GateNeedsTwoTypesAnEdgeAndAtMostTwoHundredCoreTypes) {
  DirGraph one_type;
  // The loop edge satisfies the need for an edge, so the single type is what keeps the gate shut.
  const auto a = add_own_map_node(one_type, "A", Value::int64(1), Value::null());
  add_plain_edge(one_type, a, a, "SELF");
  list_empty_types(one_type, 0);
  EXPECT_EQ(hints_of(one_type), "");

  DirGraph no_edges;
  list_empty_types(no_edges, 3);
  EXPECT_EQ(hints_of(no_edges), "") << "three disconnected types, but no edge";

  // X and Y join the listed types: 198 + 2 = 200 still gives hints, 199 + 2 = 201 does not. The 30
  // supporting types would push both rounds over the limit if they were counted.
  for (const auto& [types, hinted] : {std::pair{198, true}, std::pair{199, false}}) {
    DirGraph graph;
    link_x_to_y(graph);  // two more core types
    list_empty_types(graph, types, 30);
    EXPECT_EQ(hints_of(graph).empty(), !hinted) << types + 2 << " core types";
  }
}

TEST(ExplorationHints, TenLargestDisconnectedTypes) {
  DirGraph graph;
  link_x_to_y(graph);
  list_empty_types(graph, 0, 2);  // supporting types without connections: never reported
  // Kb stands before Ka so that the order of creation cannot pass for the order by name.
  const char* types[] = {"Kb", "Ka", "J", "I", "H", "G", "F", "E", "D", "C", "B"};
  for (int i = 0; i < 11; ++i) {
    // The first two types get one node each and the others as many as their index, from 2 for J up
    // to 10 for B.
    add_nodes_with(graph, types[i], std::vector<NamedProperties>(i < 2 ? 1 : i, NamedProperties{}));
  }
  graph.type_indices.entry_or_default("Empty");
  std::string expected = "  <exploration_hints>\n    <disconnected>\n";
  // Twelve types are disconnected, the eleven above and Empty. Ordered by falling node count, ten
  // fit, so Kb and Empty drop out.
  for (const auto& [name, nodes] : {std::pair{"B", 10}, {"C", 9}, {"D", 8}, {"E", 7}, {"F", 6}, {"G", 5}, {"H", 4},
                                    {"I", 3}, {"J", 2}, {"Ka", 1}}) {
    expected += fmt::format("      <type name=\"{}\" nodes=\"{}\" hint=\"No connections to other types\"/>\n", name,
                            nodes);
  }
  expected += "    </disconnected>\n  </exploration_hints>\n";
  EXPECT_EQ(hints_of(graph), expected) << "Kb ties with Ka and goes by name; Empty counts 0";

  // With room left in the list, a type without nodes is reported too, with nodes="0". The
  // ampersand checks that the name is escaped.
  DirGraph few;
  link_x_to_y(few);
  few.type_indices.entry_or_default("Q&A");
  EXPECT_EQ(hints_of(few),
            "  <exploration_hints>\n    <disconnected>\n"
            "      <type name=\"Q&amp;A\" nodes=\"0\" hint=\"No connections to other types\"/>\n"
            "    </disconnected>\n  </exploration_hints>\n");
}

// Seven candidates among A to F: A.name meets B.name in two values, every other pair in one
// (B and C share no code); F declares its code as text, which meets no numeric code.
void build_candidate_types(DirGraph& graph) {
  (*graph.node_type_metadata)["A"] = {{"name", "String"}, {"code", "Int64"}};
  (*graph.node_type_metadata)["B"] = {{"name", "string"}, {"code", "float"}};
  (*graph.node_type_metadata)["C"] = {{"name", "String"}, {"code", "int"}};
  (*graph.node_type_metadata)["D"] = {{"name", "str"}};
  (*graph.node_type_metadata)["E"] = {{"name", "String"}};
  (*graph.node_type_metadata)["F"] = {{"code", "String"}};  // "1" as text: no match for numbers
  (*graph.node_type_metadata)["Kid"] = {{"name", "String"}};
  // A has the names x1, x2 and x3 and the codes 1 and 2, which gives left_unique 3 and 2 in the
  // expected candidates.
  add_nodes_with(graph, "A", {named_and_coded("x1", 1), named_and_coded("x2", 2), named("x3")});
  // Shares x1 and x2 with A, the one overlap of two, and the code 1. The declared types are
  // spelled differently on the two sides, "String" and "string", "Int64" and "float", and still
  // have to be matched.
  add_nodes_with(graph, "B", {named_and_coded("x1", 1), named("x2")});
  // The codes 2 and 3 meet those of A in the value 2 alone. The second node has no name, so C.name
  // has one distinct value.
  add_nodes_with(graph, "C", {named_and_coded("x1", 2), {{"code", Value::int64(3)}}});
  add_nodes_with(graph, "D", {named("x3")});
  add_nodes_with(graph, "E", {named("x3")});
  add_nodes_with(graph, "F", {{{"code", Value::string("1")}}});
  // x1 would match the names of A, B and C if supporting types were considered.
  add_nodes_with(graph, "Kid", {named("x1")});
  (*graph.parent_types)["Kid"] = "A";
}

// The largest overlap comes first. The candidates with an overlap of 1 follow by left and then
// right name, so A.code precedes A.name, and A.name with E.name falls just behind the fifth place.
const std::string kCandidates =
    "    <join_candidates>\n"
    "      <candidate left=\"A.name\" left_unique=\"3\" right=\"B.name\" right_unique=\"2\" overlap=\"2\" "
    "hint=\"Possible name-based link\"/>\n"
    "      <candidate left=\"A.code\" left_unique=\"2\" right=\"B.code\" right_unique=\"1\" overlap=\"1\" "
    "hint=\"Possible name-based link\"/>\n"
    "      <candidate left=\"A.code\" left_unique=\"2\" right=\"C.code\" right_unique=\"2\" overlap=\"1\" "
    "hint=\"Possible name-based link\"/>\n"
    "      <candidate left=\"A.name\" left_unique=\"3\" right=\"C.name\" right_unique=\"1\" overlap=\"1\" "
    "hint=\"Possible name-based link\"/>\n"
    "      <candidate left=\"A.name\" left_unique=\"3\" right=\"D.name\" right_unique=\"1\" overlap=\"1\" "
    "hint=\"Possible name-based link\"/>\n"
    "    </join_candidates>\n";

TEST(ExplorationHints, FiveBestOfSevenJoinCandidates) {
  DirGraph graph;
  link_x_to_y(graph);
  build_candidate_types(graph);
  const std::string text = hints_of(graph);
  // A to F have no edges in this graph, so the list of disconnected types is written as well and
  // ends right before the candidates.
  EXPECT_TRUE(text.ends_with("    </disconnected>\n" + kCandidates + "  </exploration_hints>\n")) << text;
  EXPECT_EQ(text.find("Kid"), std::string::npos) << "a supporting type takes no part";
  EXPECT_EQ(text.find("F.code"), std::string::npos) << "String against int does not qualify";
}

TEST(ExplorationHints, CandidatesAlone) {
  DirGraph graph;
  build_candidate_types(graph);
  // Every type linked to a hub Z: no type is disconnected, no candidate pair is joined.
  const auto z = add_own_map_node(graph, "Z", Value::int64(-9), Value::null());
  // One edge from the first node is enough to make a type connected. These edges also open the
  // gate, so no X and Y are needed. The types must already be in the index, since the lookup
  // result is used without a check.
  for (const char* type : {"A", "B", "C", "D", "E", "F"}) {
    add_plain_edge(graph, graph.type_indices.get(type)->to_vec().front(), z, "TO_HUB");
  }
  // With no disconnected type left, that element is omitted altogether rather than written empty.
  EXPECT_EQ(hints_of(graph), "  <exploration_hints>\n" + kCandidates + "  </exploration_hints>\n");

  // The edge runs from B to A, against the left and right order of the candidates, to show that
  // direction does not matter.
  add_plain_edge(graph, graph.type_indices.get("B")->to_vec().front(), graph.type_indices.get("A")->to_vec().front(), "KNOWS");
  const std::string joined = hints_of(graph);
  EXPECT_EQ(joined.find("right=\"B."), std::string::npos) << "a pair joined in either direction is no candidate";
  // Joining A and B removes both of their candidates, by name and by code. That frees two places,
  // so the pair with E.name, cut before, now appears.
  EXPECT_NE(joined.find("left=\"A.name\" left_unique=\"3\" right=\"E.name\""), std::string::npos) << joined;
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
