/*
 * Small builders shared by the graph tests, which clone a graph or add nodes and edges straight to
 * its backend, registering the names they use in the interner.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph::testing {

using datatypes::Value;

inline DirGraph cloned(const DirGraph& graph) {
  auto copy = graph.clone();
  EXPECT_TRUE(copy.has_value());
  return std::move(*copy);
}

// A node of `type` holding `props` in its own map; its type is registered in the interner.
inline std::uint32_t add_node(DirGraph& graph, std::string_view type, Value id,
                              std::vector<std::pair<std::string, Value>> props = {}) {
  const InternedKey type_key = *graph.interner.get_or_intern(type);
  storage::PropertyMap map;
  for (auto& [name, value] : props) map.emplace(*graph.interner.get_or_intern(name), std::move(value));
  const auto node = graph.backend.add_node(NodeData{std::move(id), Value::null(), type_key, storage::PropertyStorage(map)});
  EXPECT_TRUE(node);
  // The type index is filled separately from the backend; without this push the node would be
  // stored but missing from its type's list.
  graph.type_indices.push_to_type(type, *node);
  return *node;
}

inline void add_edge(DirGraph& graph, std::uint32_t source, std::uint32_t target, std::string_view conn_type) {
  const InternedKey key = *graph.interner.get_or_intern(conn_type);
  // ASSERT_TRUE returns from the function on failure, which works only because this one is void;
  // add_node returns a value and so uses EXPECT_TRUE.
  ASSERT_TRUE(graph.backend.add_edge(source, target, EdgeData{key, {}}));
}

}  // namespace ombrel::graph::dir_graph::testing
