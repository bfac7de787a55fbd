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

}  // namespace ombrel::graph::storage::disk::testing
