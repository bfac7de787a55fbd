/*
 * Joins a node type and a property into one string key and splits it again, so that a single map
 * answers both for one property and for a whole type.
 */
#include "ombrel/graph/dir_graph/property_shapes.hpp"

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

namespace {
constexpr char kUnitSeparator = '\x1f';
}  // namespace

std::string property_shape_key(std::string_view node_type, std::string_view property) {
  std::string key(node_type);
  key += kUnitSeparator;
  key += property;
  return key;
}

std::vector<std::pair<std::string, tables::PropertyShape>> shapes_for_type(const DirGraph& graph,
                                                                           std::string_view node_type) {
  std::vector<std::pair<std::string, tables::PropertyShape>> shapes;
  for (const auto& [key, shape] : graph.property_shapes) {
    const auto split = key.find(kUnitSeparator);
    // The whole part before the first separator has to equal the type, so a type that merely
    // starts alike is passed over. For "City" and "name" the separator is at 4 and the property is
    // read from 5 on.
    if (split == std::string::npos || std::string_view(key).substr(0, split) != node_type) continue;
    shapes.emplace_back(key.substr(split + 1), shape);
  }
  return shapes;
}

std::optional<tables::PropertyShape> shape_for(const DirGraph& graph, std::string_view node_type,
                                               std::string_view property) {
  if (graph.property_shapes.empty()) return std::nullopt;
  const auto found = graph.property_shapes.find(property_shape_key(node_type, property));
  if (found == graph.property_shapes.end()) return std::nullopt;
  return found->second;
}

}  // namespace ombrel::graph::dir_graph
