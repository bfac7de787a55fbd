#include "ombrel/graph/introspection/neighbors.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connectivity_fixture.hpp"

namespace ombrel::graph::introspection {
namespace {

using namespace testing;
using Connections = std::vector<NeighborConnection>;

// `count` nodes of type T, then p (P) and q (Q). Edges: t0, t1, t2 -> p of R; t4 -> q of
// A_LINK; q -> t3 of S; and t(count - 1) -> p of R, beyond every sample.
void build_wide_type(DirGraph& graph, std::size_t count) {
  intern_names(graph, {"T", "P", "Q", "R", "S", "A_LINK"});
  std::vector<std::string_view> types(count, "T");
  types.insert(types.end(), {"P", "Q"});
  const auto nodes = add_typed_nodes(graph, graph.backend, types);
  const auto p = static_cast<std::uint32_t>(count);
  const auto q = p + 1;
  const auto last = p - 1;
  add_fixture_edges(graph.backend, nodes,
                    {{0, p, "R"}, {1, p, "R"}, {2, p, "R"}, {4, q, "A_LINK"}, {q, 3, "S"}, {last, p, "R"}});
}

TEST(NeighborsSchema, Table) {
  const struct {
    std::size_t nodes;
    NeighborsSchema expected;
  } cases[] = {
      {kExactNeighborNodes, {{{"A_LINK", "Q", 1}, {"R", "P", 4}}, {{"S", "Q", 1}}}},  // by names
      {kExactNeighborNodes + 1, {{{"R", "P", 15}, {"A_LINK", "Q", 5}}, {{"S", "Q", 5}}}},  // by count, x5.0001
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} nodes", c.nodes));
    DirGraph graph;
    build_wide_type(graph, c.nodes);
    const auto schema = compute_neighbors_schema_bounded(graph, "T");
    ASSERT_TRUE(schema.has_value()) << schema.error();
    EXPECT_EQ(*schema, c.expected);
  }
}

TEST(NeighborsSchema, SampledCountsRoundHalvesAwayFromZero) {
  DirGraph graph;
  build_wide_type(graph, 15'000);  // a scale of 1.5
  const auto schema = compute_neighbors_schema_sampled(graph, "T");
  ASSERT_TRUE(schema.has_value()) << schema.error();
  EXPECT_EQ(schema->outgoing, (Connections{{"R", "P", 5}, {"A_LINK", "Q", 2}})) << "4.5 gives 5, 1.5 gives 2";
  EXPECT_EQ(schema->incoming, (Connections{{"S", "Q", 2}}));

  DirGraph small;
  build_wide_type(small, 6);
  const auto whole = compute_neighbors_schema_sampled(small, "T");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->outgoing, (Connections{{"R", "P", 4}, {"A_LINK", "Q", 1}})) << "a small type is read whole, unscaled";
}

TEST(NeighborsSchema, EmptyAndUnknownTypes) {
  DirGraph graph;
  build_wide_type(graph, 6);
  graph.type_indices.entry_or_default("Empty");
  for (const auto& walk : {compute_neighbors_schema, compute_neighbors_schema_sampled, compute_neighbors_schema_bounded}) {
    const auto empty = walk(graph, "Empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, NeighborsSchema{});
    const auto unknown = walk(graph, "Nope");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Node type 'Nope' not found");
  }
}

// Nodes a1, a2 (A), b (B), c (C): a1 -> a1 and a1 -> b of L, b -> a2 of M, a1 -> c of L;
// then c is deleted (on disk only its slot dies).
void build_neighbor_fixture(DirGraph& graph, GraphBackend backend) {
  intern_names(graph, {"A", "B", "C", "L", "M"});
  const auto nodes = add_typed_nodes(graph, backend, {"A", "A", "B", "C"});
  add_fixture_edges(backend, nodes, {{0, 0, "L"}, {0, 2, "L"}, {2, 1, "M"}, {0, 3, "L"}});
  if (DiskGraph* disk = backend.disk_mut()) {
    kill_disk_slot(*disk, nodes[3]);
  } else {
    ASSERT_TRUE(backend.remove_node(nodes[3]).value());
  }
  graph.backend = std::move(backend);
}

TEST(NeighborsSchema, SelfLoopsAndDeletedPeersOnEveryStorage) {
  const TempDir dir;
  struct Storage {
    const char* name;
    GraphBackend backend;
  } storages[] = {{"memory", GraphBackend::memory(storage::StableGraph())}, {"disk", disk_backend(dir)}};
  for (Storage& storage : storages) {
    SCOPED_TRACE(storage.name);
    DirGraph graph;
    build_neighbor_fixture(graph, std::move(storage.backend));
    const auto schema = compute_neighbors_schema(graph, "A");
    ASSERT_TRUE(schema.has_value()) << schema.error();
    EXPECT_EQ(schema->outgoing, (Connections{{"L", "A", 1}, {"L", "B", 1}}));
    EXPECT_EQ(schema->incoming, (Connections{{"L", "A", 1}, {"M", "B", 1}}));
  }
}

}  // namespace
}  // namespace ombrel::graph::introspection
