#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::detail {

// title, name, type and id: accepted on every node type and never typed.
inline bool is_reserved_property(std::string_view property) {
  return property == "title" || property == "name" || property == "type" || property == "id";
}

// The known property names of a type, in byte order (the order of its metadata map).
inline std::vector<std::string> known_property_names(const dir_graph::PropertyTypes& known) {
  std::vector<std::string> names;
  names.reserve(known.size());
  for (const auto& entry : known) names.push_back(entry.first);
  return names;
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::detail
