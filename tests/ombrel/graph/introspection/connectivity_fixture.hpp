#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "../storage/backend/backend_fixture.hpp"
#include "../storage/disk/disk_fixture.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection::testing {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::backend::GraphBackend;
using storage::backend::testing::columnar_node;
using storage::backend::testing::edge_of;
using storage::backend::testing::key;
using storage::backend::testing::map_node;
using storage::disk::DiskGraph;
using storage::disk::DiskNodeSlot;
using storage::testing::TempDir;

// One edge of a fixture: source and target by position in the node list, and its type.
struct FixtureEdge {
  std::uint32_t source;
  std::uint32_t target;
  std::string_view conn;
};

// Registers the names a fixture uses in the graph's interner.
inline void intern_names(DirGraph& graph, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) ASSERT_TRUE(graph.interner.get_or_intern(name));
}

// Adds one node per type name to `backend` (a columnar node on disk), listing each in the
// graph's type index; gives their indices.
inline std::vector<std::uint32_t> add_typed_nodes(DirGraph& graph, GraphBackend& backend,
                                                  const std::vector<std::string_view>& types) {
  const bool disk = backend.disk() != nullptr;
  std::vector<std::uint32_t> nodes;
  for (const std::string_view type : types) {
    auto node = backend.add_node(disk ? columnar_node(type, 0) : map_node(type, Value::int64(0), Value::null()));
    EXPECT_TRUE(node.has_value());
    nodes.push_back(node.value_or(0));
    graph.type_indices.push_to_type(type, nodes.back());
  }
  return nodes;
}

// Adds the edges; gives their ids.
inline std::vector<std::uint32_t> add_fixture_edges(GraphBackend& backend, const std::vector<std::uint32_t>& nodes,
                                                    const std::vector<FixtureEdge>& edges) {
  std::vector<std::uint32_t> ids;
  for (const FixtureEdge& e : edges) {
    auto id = backend.add_edge(nodes[e.source], nodes[e.target], edge_of(e.conn));
    EXPECT_TRUE(id.has_value());
    ids.push_back(id.value_or(0));
  }
  return ids;
}

// Marks a disk node dead in its slot while its edges stay recorded: a dead slot the walks
// must skip.
inline void kill_disk_slot(DiskGraph& disk, std::uint32_t node) {
  DiskNodeSlot slot = disk.node_slot(node);
  slot.flags = 0;
  disk.set_node_slot(node, slot);
}

// A new writable disk storage in `dir`.
inline GraphBackend disk_backend(const TempDir& dir) { return GraphBackend::disk(storage::disk::testing::new_graph(dir)); }

// Builds the CSR from the edges queued so far and leaves bulk mode.
inline void build_disk_edges(GraphBackend& backend) {
  DiskGraph& disk = *backend.disk_mut();
  ASSERT_TRUE(disk.build_csr_from_pending());
  disk.set_deferred_bulk(false);
}

}  // namespace ombrel::graph::introspection::testing
