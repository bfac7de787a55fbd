#include "ombrel/graph/introspection/connection_stats.hpp"

#include <gtest/gtest.h>

#include "connectivity_fixture.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"

namespace ombrel::graph::introspection {
namespace {

using namespace testing;
using Stats = std::vector<ConnectionTypeStats>;

void declare_connection(DirGraph& graph, const std::string& name, schema::ConnectionTypeInfo info) {
  (*graph.connection_type_metadata)[name] = std::move(info);
}

TEST(ConnectionStats, EmptyGraph) { EXPECT_TRUE(compute_connection_type_stats(DirGraph()).empty()); }

TEST(ConnectionStats, MetadataRecordsReadNoEdge) {
  DirGraph graph;
  intern_names(graph, {"A", "B", "R"});
  declare_connection(graph, "acted_in", {{"B", "A"}, {"A"}, {{"updated_at", "String"}, {"Updated_At", "String"},
                                                               {"modified_by", "String"}, {"git_sha", "String"},
                                                               {"role", "String"}}});
  declare_connection(graph, "ACTED_IN", {{}, {"B"}, {}});
  // No endpoint types and no edges: count 0, which alone starts no completion (the cached
  // row would otherwise fill it).
  declare_connection(graph, "R", {});
  dir_graph::install_type_connectivity(graph, {{"A", "R", "B", 4}});
  dir_graph::install_edge_type_counts(graph, std::make_shared<const dir_graph::EdgeTypeCounts>(
                                                 dir_graph::EdgeTypeCounts{{"acted_in", 3}, {"ACTED_IN", 1}}));
  EXPECT_EQ(compute_connection_type_stats(graph),
            (Stats{{"ACTED_IN", 1, {}, {"B"}, {}},
                   {"R", 0, {}, {}, {}},
                   {"acted_in", 3, {"A", "B"}, {"A"}, {"Updated_At", "role"}}}));
}

TEST(ConnectionStats, CompletionFromTheCachedConnectivity) {
  DirGraph graph;
  intern_names(graph, {"A", "B", "W", "R"});
  const auto nodes = add_typed_nodes(graph, graph.backend, {"A", "B"});
  add_fixture_edges(graph.backend, nodes, {{0, 1, "W"}});
  declare_connection(graph, "W", {});
  declare_connection(graph, "R", {});
  dir_graph::install_type_connectivity(graph, {{"A", "R", "B", 0}, {"C", "R", "B", 2}, {"X", "W", "Y", 1}});
  EXPECT_EQ(compute_connection_type_stats(graph),
            (Stats{{"R", 0, {"A", "C"}, {"B"}, {}}, {"W", 1, {"X"}, {"Y"}, {}}}))
      << "the cached rows decide, and a type of count 0 is filled too";
}

TEST(ConnectionStats, CompletionWithoutACacheReadsTheFirstMillionEdges) {
  DirGraph graph;
  intern_names(graph, {"A", "B", "C", "R"});
  const auto nodes = add_typed_nodes(graph, graph.backend, {"A", "B", "C"});
  for (std::size_t i = 0; i < kEndpointScanEdges; ++i) ASSERT_TRUE(graph.backend.add_edge(nodes[0], nodes[1], edge_of("R")));
  ASSERT_TRUE(graph.backend.add_edge(nodes[0], nodes[2], edge_of("R")));
  declare_connection(graph, "R", {});
  EXPECT_EQ(compute_connection_type_stats(graph), (Stats{{"R", kEndpointScanEdges + 1, {"A"}, {"B"}, {}}}))
      << "C is reached only by the edge after the millionth";
  EXPECT_FALSE(dir_graph::has_type_connectivity_cache(graph)) << "the statistics never compute the connectivity";
}

// Nodes a (A), b (B), c (C); edges a -> b of R {w, updated_at}, b -> c of R {Git_Sha},
// a -> c of S.
void build_stats_fixture(DirGraph& graph, GraphBackend backend) {
  intern_names(graph, {"A", "B", "C", "R", "S", "w", "updated_at", "Git_Sha"});
  const auto nodes = add_typed_nodes(graph, backend, {"A", "B", "C"});
  ASSERT_TRUE(backend.add_edge(nodes[0], nodes[1],
                               edge_of("R", {{key("w"), Value::int64(1)}, {key("updated_at"), Value::int64(2)}})));
  ASSERT_TRUE(backend.add_edge(nodes[1], nodes[2], edge_of("R", {{key("Git_Sha"), Value::string("x")}})));
  ASSERT_TRUE(backend.add_edge(nodes[0], nodes[2], edge_of("S")));
  graph.backend = std::move(backend);
}

TEST(ConnectionStats, FullWalkIsTheSameOnEveryStorage) {
  const TempDir dir;
  struct Storage {
    const char* name;
    GraphBackend backend;
  } storages[] = {{"memory", GraphBackend::memory(storage::StableGraph())},
                  {"mapped", GraphBackend::mapped(storage::StableGraph())},
                  {"disk", disk_backend(dir)}};
  for (Storage& storage : storages) {
    SCOPED_TRACE(storage.name);
    DirGraph graph;
    build_stats_fixture(graph, std::move(storage.backend));
    EXPECT_EQ(compute_connection_type_stats(graph),
              (Stats{{"R", 2, {"A", "B"}, {"B", "C"}, {"Git_Sha", "w"}}, {"S", 1, {"A"}, {"C"}, {}}}));
  }
}

TEST(ConnectionStats, AnEdgeFromADeletedNodeCountsWithoutASourceType) {
  const TempDir dir;
  DirGraph graph;
  build_stats_fixture(graph, disk_backend(dir));
  kill_disk_slot(*graph.backend.disk_mut(), 0);
  EXPECT_EQ(compute_connection_type_stats(graph),
            (Stats{{"R", 2, {"B"}, {"B", "C"}, {"Git_Sha", "w"}}, {"S", 1, {}, {"C"}, {}}}));
}

}  // namespace
}  // namespace ombrel::graph::introspection
