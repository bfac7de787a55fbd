#pragma once
#include <string>

#include <gtest/gtest.h>

#include "../backend/backend_fixture.hpp"
#include "../temp_dir.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::storage::disk::testing {

using ::cadentia::testing::ScopedEnv;
using backend::testing::columnar_node;
using backend::testing::edge_of;
using backend::testing::key;
using storage::testing::TempDir;

// A new writable disk graph in `dir`/graph.
inline DiskGraph new_graph(const TempDir& dir) {
  auto graph = DiskGraph::new_at_path(dir / "graph");
  EXPECT_TRUE(graph.has_value()) << (graph ? "" : graph.error().message());
  EXPECT_TRUE(graph->prepare_mutation());
  return std::move(*graph);
}

// Adds `count` columnar nodes of `type` with a store row each (store made on first use).
inline std::vector<std::uint32_t> add_nodes(DiskGraph& graph, const StringInterner& interner, std::string_view type,
                                            std::uint32_t count) {
  auto& stores = graph.column_stores_mut();
  auto& store = stores[key(type)];
  if (store == nullptr) store = backend::testing::track_store(interner, 0);
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 0; i < count; ++i) {
    ColumnStore& writable = make_private(store);
    const std::uint32_t row = writable.row_count();
    writable.push_id(Value::string(fmt::format("{}{}", type, row)));
    writable.push_title(Value::string(fmt::format("T{}", row)));
    EXPECT_TRUE(writable.push_row(std::vector<KeyValue>{{key("n"), Value::int64(row)}}));
    nodes.push_back(*graph.add_node(columnar_node(type, row)));
  }
  return nodes;
}

// Edges 0..9 between the graph's first five nodes, edge i from i % 5 to (i + 1) % 5 of type
// "A" with w = i: 0..8 built into the CSR, 9 added afterwards into the overflow lists; then
// edges 3 and 7 are deleted.
inline void add_ten_edges_two_deleted(DiskGraph& graph) {
  const auto add = [&](std::uint32_t i) {
    EXPECT_TRUE(graph.add_edge(i % 5, (i + 1) % 5, edge_of("A", {{key("w"), Value::int64(i)}})));
  };
  graph.set_deferred_bulk(true);
  for (std::uint32_t i = 0; i < 9; ++i) add(i);
  EXPECT_TRUE(graph.build_csr_from_pending());
  add(9);
  EXPECT_TRUE(graph.remove_edge(3));
  EXPECT_TRUE(graph.remove_edge(7));
}

}  // namespace ombrel::graph::storage::disk::testing
