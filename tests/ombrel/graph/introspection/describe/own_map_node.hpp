#pragma once
// Graph fixtures of the description tests: nodes that keep their own property maps.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection::describe::testing {

using NamedProperties = std::vector<std::pair<std::string, datatypes::Value>>;

// Adds a node of `type` that keeps its own property map, listed in the type index; gives its
// index. Every name is registered in the interner first.
inline std::uint32_t add_own_map_node(dir_graph::DirGraph& graph, std::string_view type, datatypes::Value id,
                                      datatypes::Value title, const NamedProperties& properties = {}) {
  EXPECT_TRUE(graph.interner.get_or_intern(type));
  storage::PropertyMap map;
  for (const auto& [name, value] : properties) {
    EXPECT_TRUE(graph.interner.get_or_intern(name));
    map.emplace(storage::InternedKey::from_name(name), value);
  }
  auto node = graph.backend.add_node({std::move(id), std::move(title), storage::InternedKey::from_name(type),
                                      storage::PropertyStorage(std::move(map))});
  EXPECT_TRUE(node.has_value());
  graph.type_indices.push_to_type(type, node.value_or(0));
  return node.value_or(0);
}

// Adds an edge of `type` without properties, its name registered first.
inline void add_plain_edge(dir_graph::DirGraph& graph, std::uint32_t source, std::uint32_t target,
                           std::string_view type) {
  ASSERT_TRUE(graph.interner.get_or_intern(type));
  ASSERT_TRUE(graph.backend.add_edge(source, target, {storage::InternedKey::from_name(type), {}}));
}

}  // namespace ombrel::graph::introspection::describe::testing
