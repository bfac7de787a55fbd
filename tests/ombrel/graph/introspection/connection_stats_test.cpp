/*
 * Checks the statistics per connection type: edge count, source and target type names, and
 * property names. Where connection types are declared, the records start from that metadata, and
 * missing endpoint types are completed from cached connectivity or from a bounded scan of edges.
 * Where none are declared, the edges are walked, and the outcome must agree across storages. Whole
 * lists are compared, so the order of records and names is checked too.
 */
#include "ombrel/graph/introspection/connection_stats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connectivity_fixture.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"

namespace ombrel::graph::introspection {
namespace {

using namespace testing;
using Stats = std::vector<ConnectionTypeStats>;

// Declaring a connection type is what selects the metadata path; the tests of the full walk below
// declare none.
void declare_connection(DirGraph& graph, const std::string& name, schema::ConnectionTypeInfo info) {
  (*graph.connection_type_metadata)[name] = std::move(info);
}

TEST(ConnectionStats, EmptyGraph) { EXPECT_TRUE(compute_connection_type_stats(DirGraph()).empty()); }

TEST(ConnectionStats, MetadataRecordsReadNoEdge) {
  DirGraph graph;
  intern_names(graph, {"A", "B", "R"});
  // The sources are given as B, A and come out sorted. The names updated_at, modified_by and
  // git_sha are left out of the properties by exact spelling, so Updated_At stays beside role.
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
  // The graph holds no edge, so the counts 3 and 1 can come only from the installed edge counts. R
  // isn't among those and gets 0, although the cached connectivity gives it 4. The two spellings
  // of acted_in stay separate types, upper case first.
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
  // The stored W edge runs from A to B while the cached row says X to Y, so X and Y in the result
  // show that the edge wasn't read for its endpoints. W, with a count but no endpoint types,
  // starts the completion. R is then filled as well, and even its row of count 0 contributes A and
  // B.
  dir_graph::install_type_connectivity(graph, {{"A", "R", "B", 0}, {"C", "R", "B", 2}, {"X", "W", "Y", 1}});
  EXPECT_EQ(compute_connection_type_stats(graph),
            (Stats{{"R", 0, {"A", "C"}, {"B"}, {}}, {"W", 1, {"X"}, {"Y"}, {}}}))
      << "the cached rows decide, and a type of count 0 is filled too";
}

TEST(ConnectionStats, CompletionWithoutACacheReadsTheFirstMillionEdges) {
  DirGraph graph;
  intern_names(graph, {"A", "B", "C", "R"});
  const auto nodes = add_typed_nodes(graph, graph.backend, {"A", "B", "C"});
  // Uses up the whole scan limit with edges to B, so the next edge, the sole one to C, falls just
  // behind it. The limit cuts only the endpoint types: the expected count still includes that last
  // edge.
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
  // No connection type is declared here, which leaves the statistics to the full walk. The backend
  // is filled first and moved into the graph at the end.
  intern_names(graph, {"A", "B", "C", "R", "S", "w", "updated_at", "Git_Sha"});
  const auto nodes = add_typed_nodes(graph, backend, {"A", "B", "C"});
  ASSERT_TRUE(backend.add_edge(nodes[0], nodes[1],
                               edge_of("R", {{key("w"), Value::int64(1)}, {key("updated_at"), Value::int64(2)}})));
  ASSERT_TRUE(backend.add_edge(nodes[1], nodes[2], edge_of("R", {{key("Git_Sha"), Value::string("x")}})));
  ASSERT_TRUE(backend.add_edge(nodes[0], nodes[2], edge_of("S")));
  graph.backend = std::move(backend);
}

TEST(ConnectionStats, FullWalkIsTheSameOnEveryStorage) {
  // Declared before the storages so that it is destroyed after them, because the disk storage
  // keeps its files in this directory.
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

// 378 edges among 31 nodes of six types in three connection types: 93 distinct (connection,
// source type, target type), so the walk's count table grows past its first cells, and a last
// block of 122 edges behind a full one. On disk a dead node's ends count without a type; a fork
// answers its node types through the storage. The records agree with a plain count.
TEST(ConnectionStats, FullWalkAgreesWithAPlainCountOfTheEdges) {
  const std::vector<std::string_view> type_names = {"T0", "T1", "T2", "T3", "T4", "T5"};
  const std::string_view conn_names[] = {"R0", "R1", "R2"};
  std::vector<std::string_view> node_types;
  for (std::uint32_t i = 0; i < 31; ++i) node_types.push_back(type_names[i % 6]);
  std::vector<FixtureEdge> edges;
  // 7 and 11 share no factor with 31, so sources and targets each pass through all 31 nodes. Edge
  // 0 runs from node 0 to 3 and edge 1 from 7 to 14; together with the connection type the pattern
  // repeats after 93 edges.
  for (std::uint32_t e = 0; e < 378; ++e) edges.push_back({(e * 7) % 31, (e * 11 + 3) % 31, conn_names[e % 3]});
  const TempDir dir;
  struct Storage {
    const char* name;
    GraphBackend backend;
  } storages[] = {{"memory", GraphBackend::memory(storage::StableGraph())},
                  {"fork", GraphBackend::memory(storage::StableGraph())},
                  {"mapped", GraphBackend::mapped(storage::StableGraph())},
                  {"disk", disk_backend(dir)}};
  for (Storage& storage : storages) {
    SCOPED_TRACE(storage.name);
    // Must be read before the backend is moved into the graph below; afterwards storage.backend is
    // a moved-from object.
    const bool disk = storage.backend.disk() != nullptr;
    DirGraph graph;
    intern_names(graph, {"T0", "T1", "T2", "T3", "T4", "T5", "R0", "R1", "R2"});
    const auto nodes = add_typed_nodes(graph, storage.backend, node_types);
    add_fixture_edges(storage.backend, nodes, edges);
    graph.backend = std::move(storage.backend);
    if (disk) kill_disk_slot(*graph.backend.disk_mut(), nodes[0]);
    if (std::string_view(storage.name) == "fork") {
      // Cloning the filled memory storage is what makes the fork; the ASSERT confirms that this
      // row really runs on that storage.
      graph.backend = graph.backend.clone();
      ASSERT_TRUE(std::holds_alternative<storage::forked::ForkedGraph>(graph.backend.storage()));
    }
    // Ordered maps and sets give the expected records and their type names in byte order, the
    // order in which the function reports them.
    std::map<std::string_view, ConnectionTypeStats> expected;
    std::map<std::string_view, std::set<std::string>> sources;
    std::map<std::string_view, std::set<std::string>> targets;
    for (const FixtureEdge& e : edges) {
      ConnectionTypeStats& record = expected[e.conn];
      record.connection_type = std::string(e.conn);
      ++record.count;
      // Node 0 is dead on disk, so its edges were counted above but add no type for that end. T0
      // can still appear through nodes 6, 12, 18, 24 and 30.
      if (!disk || e.source != 0) sources[e.conn].emplace(node_types[e.source]);
      if (!disk || e.target != 0) targets[e.conn].emplace(node_types[e.target]);
    }
    Stats records;
    for (auto& [conn, record] : expected) {
      record.source_types.assign(sources[conn].begin(), sources[conn].end());
      record.target_types.assign(targets[conn].begin(), targets[conn].end());
      records.push_back(record);
    }
    EXPECT_EQ(compute_connection_type_stats(graph), records);
  }
}

TEST(ConnectionStats, AnEdgeFromADeletedNodeCountsWithoutASourceType) {
  const TempDir dir;
  DirGraph graph;
  build_stats_fixture(graph, disk_backend(dir));
  kill_disk_slot(*graph.backend.disk_mut(), 0);
  // Node 0 was the A node, the source of one R edge and of the sole S edge. R keeps its count of 2
  // but loses A, and S keeps its count of 1 with no source type left.
  EXPECT_EQ(compute_connection_type_stats(graph),
            (Stats{{"R", 2, {"B"}, {"B", "C"}, {"Git_Sha", "w"}}, {"S", 1, {}, {"C"}, {}}}));
}

}  // namespace
}  // namespace ombrel::graph::introspection
