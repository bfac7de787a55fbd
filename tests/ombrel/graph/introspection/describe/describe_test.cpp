#include "ombrel/graph/introspection/describe/describe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;

// Lists `count` node types T0000, T0001, ... in the type index, one node each.
void list_numbered_types(DirGraph& graph, std::size_t count) {
  for (std::uint32_t i = 0; i < count; ++i) graph.type_indices.push_to_type(fmt::format("T{:04}", i), i);
}

// A graph of `count` type names: Person and fillers N000, N001, ...
DirGraph graph_with_person(std::size_t count) {
  DirGraph graph;
  graph.type_indices.push_to_type("Person", 0);
  for (std::uint32_t i = 1; i < count; ++i) graph.type_indices.push_to_type(fmt::format("N{:03}", i), i);
  return graph;
}

DescribeOptions describe_types(std::vector<std::string> types, HintStyle style = HintStyle::Mcp) {
  DescribeOptions options;
  options.types = std::move(types);
  options.hint_style = style;
  return options;
}

TEST(DescribeEntry, ScaleTiersCountCoreTypes) {
  const std::pair<std::size_t, GraphScale> cases[] = {
      {0, GraphScale::Small},      {15, GraphScale::Small},  {16, GraphScale::Medium},
      {200, GraphScale::Medium},   {201, GraphScale::Large}, {5000, GraphScale::Large},
      {5001, GraphScale::Extreme},
  };
  for (const auto& [count, scale] : cases) {
    DirGraph graph;
    list_numbered_types(graph, count);
    EXPECT_EQ(graph_scale(graph), scale) << count;
  }
  DirGraph graph;
  list_numbered_types(graph, 20);
  for (int i = 0; i < 5; ++i) (*graph.parent_types)[fmt::format("T{:04}", i)] = "T0019";
  (*graph.parent_types)["NotAType"] = "T0019";
  EXPECT_EQ(graph_scale(graph), GraphScale::Small) << "supporting types do not count";
}

TEST(DescribeEntry, FocusedRequestsWriteNoRoot) {
  DirGraph graph = graph_with_person(3);
  DescribeOptions options = describe_types({"Person"});
  options.connections = Overview{};
  EXPECT_EQ(compute_description(graph, options), "<connections/>\n") << "types beside a focused request are ignored";

  options.cypher = Topics{{"MATCH"}};
  EXPECT_EQ(compute_description(graph, options), std::unexpected(std::string("Unknown Cypher topic 'MATCH'. Available: ")))
      << "no partial text";
  options.cypher = Overview{};
  options.fluent = Topics{{"where"}};
  EXPECT_EQ(compute_description(graph, options), std::unexpected(std::string("Unknown fluent API topic 'where'. Available: ")));
  options.fluent = Topics{};
  EXPECT_EQ(compute_description(graph, options), "<connections/>\n") << "an empty topic list writes nothing";
}

TEST(DescribeEntry, TypeSearchWarmsTheConnectivityOfLargeGraphsOnly) {
  DescribeOptions options;
  options.type_search = "t";
  options.connections = Overview{};
  for (const auto& [types, warmed] : {std::pair{200, false}, std::pair{201, true}}) {
    DirGraph graph;
    list_numbered_types(graph, types);
    EXPECT_EQ(compute_description(graph, options),
              std::unexpected(std::string("internal error: build_type_search_results is not built yet")))
        << "the failing search drops the overview after it";
    EXPECT_EQ(dir_graph::has_type_connectivity_cache(graph), warmed) << types;
    EXPECT_EQ(dir_graph::has_edge_type_counts_cache(graph), warmed) << types;
  }
}

TEST(DescribeEntry, SectionsStillToComeFailTheCallWithoutText) {
  DirGraph graph = graph_with_person(3);
  graph.graph_instructions[""] = "written before the failing section";
  EXPECT_EQ(compute_description(graph, describe_types({})),
            std::unexpected(std::string("internal error: build_inventory_with_detail is not built yet")));
  EXPECT_EQ(compute_description(graph, describe_types({"Person", "Person"})),
            std::unexpected(std::string("internal error: write_ontology is not built yet")));
  DescribeOptions options;
  options.connections = Topics{{"KNOWS"}};
  EXPECT_EQ(compute_description(graph, options),
            std::unexpected(std::string("internal error: write_connections_detail is not built yet")));
}

TEST(DescribeEntry, NotFoundListsUpToAHundredNamesByBytes) {
  DirGraph graph = graph_with_person(100);
  std::string available = "N001";
  for (int i = 2; i < 100; ++i) available += fmt::format(", N{:03}", i);
  available += ", Person";
  EXPECT_EQ(compute_description(graph, describe_types({"Person", "Persn"})),
            std::unexpected("Node type 'Persn' not found. Did you mean 'Person'? Available: " + available));
  EXPECT_EQ(compute_description(graph, describe_types({"Persn", "Ghost"})).error().substr(0, 26),
            "Node type 'Persn' not foun")
      << "the first missing name in request order";
  EXPECT_EQ(compute_description(graph, describe_types({"Ghost", "Persn"})).error().substr(0, 29),
            "Node type 'Ghost' not found. ");
}

TEST(DescribeEntry, NotFoundPointsToTheTypeSearchAboveAHundredNames) {
  DirGraph graph = graph_with_person(250);
  EXPECT_EQ(compute_description(graph, describe_types({"Persn"})),
            std::unexpected(std::string("Node type 'Persn' not found. Did you mean 'Person'? 250 types in graph — use "
                                        "graph_overview(type_search='persn') to search.")));
  EXPECT_EQ(compute_description(graph, describe_types({"Persn"}, HintStyle::Cli)),
            std::unexpected(std::string("Node type 'Persn' not found. Did you mean 'Person'? 250 types in graph — use "
                                        "ombrel describe GRAPH --type-search persn to search.")));
  EXPECT_EQ(compute_description(graph, describe_types({"ÅSA<x>"}, HintStyle::Api)),
            std::unexpected(std::string("Node type 'ÅSA<x>' not found. 250 types in graph — use "
                                        "describe(type_search='åsa<x>') to search.")))
      << "the name is inserted unchanged, lower-cased only in the hint";
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
