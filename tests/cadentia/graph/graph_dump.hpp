/*
 * Renders a graph as plain text so that tests can compare nodes and relationships as strings.
 * Nodes are read into Node values, dump turns them and the relationships into lines, and the
 * relationship helpers pick their answers out of those lines. A change to the line format in dump
 * must therefore be carried into these helpers and into expected strings.
 */
#pragma once
#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace cadentia::graph::testing {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;

// The id and the property values hold debug text, so a string is compared with the result of text,
// not with the bare string.
struct Node {
  std::string type;
  std::string id;
  std::map<std::string, std::string> properties;  // name to debug text
};

inline std::vector<Node> nodes_of(const DirGraph& graph) {
  std::vector<Node> out;
  for (std::uint32_t i = 0; i < graph.backend.node_count(); ++i) {
    const auto view = graph.backend.node_view(i);
    if (!view) continue;
    Node node{std::string(*view->node_type_str(graph.interner)), ombrel::datatypes::debug_string(*view->id()), {}};
    // The title shares the map with the properties; the parentheses keep it apart from a property
    // called title and sort it ahead of names that start with a letter.
    node.properties["(title)"] = ombrel::datatypes::debug_string(*view->title());
    for (const auto& [name, value] : view->property_pairs_named(graph.interner)) {
      node.properties[name] = ombrel::datatypes::debug_string(value);
    }
    out.push_back(std::move(node));
  }
  return out;
}

// Every node and relationship as text, in storage order.
inline std::vector<std::string> dump(const DirGraph& graph) {
  std::vector<std::string> out;
  const auto nodes = nodes_of(graph);
  for (const auto& node : nodes) {
    std::string line = fmt::format("{} {}", node.type, node.id);
    // Map order sorts these by name, while relationship properties below keep their stored order.
    for (const auto& [name, value] : node.properties) line += fmt::format(" {}={}", name, value);
    out.push_back(std::move(line));
  }
  for (std::uint32_t e = 0; e < graph.backend.edge_count(); ++e) {
    const auto ends = graph.backend.edge_endpoints(e);
    if (!ends) continue;
    const auto type = graph.interner.try_resolve(graph.backend.edge_weight(e)->conn_type);
    std::string line = fmt::format("edge {} -{}-> {}", nodes[ends->first].id, type.value_or("?"), nodes[ends->second].id);
    for (const auto& [key, value] : graph.backend.edge_weight(e)->properties.pairs()) {
      line += fmt::format(" {}={}", graph.interner.try_resolve(key).value_or("?"), ombrel::datatypes::debug_string(value));
    }
    out.push_back(std::move(line));
  }
  return out;
}

inline std::map<std::string, std::size_t> counts(const DirGraph& graph) {
  std::map<std::string, std::size_t> out;
  for (const auto& node : nodes_of(graph)) ++out[node.type];
  return out;
}

// Returns a reference into nodes, so the vector must outlive it: with a temporary from nodes_of it
// dangles after the full expression. The id is matched as a string value, and a miss throws with
// the type and id.
inline const Node& find(const std::vector<Node>& nodes, std::string_view type, std::string_view id) {
  const std::string quoted = ombrel::datatypes::debug_string(Value::string(id));
  for (const auto& node : nodes) {
    if (node.type == type && node.id == quoted) return node;
  }
  throw std::out_of_range(std::string(type) + " " + std::string(id));
}

inline std::string text(std::string_view value) { return ombrel::datatypes::debug_string(Value::string(value)); }

// The relationship lines of `dump` whose connection type is `type`.
inline std::vector<std::string> edges_of(const DirGraph& graph, std::string_view type) {
  std::vector<std::string> out;
  // Dashes and spaces on both sides keep IN_GENRE from matching a type that merely ends in it.
  const std::string marker = " -" + std::string(type) + "-> ";
  for (auto& line : dump(graph)) {
    if (line.starts_with("edge ") && line.find(marker) != std::string::npos) out.push_back(std::move(line));
  }
  return out;
}

// The number of relationships of each connection type.
inline std::map<std::string, std::size_t> relationship_kinds(const DirGraph& graph) {
  std::map<std::string, std::size_t> kinds;
  for (const auto& line : dump(graph)) {
    if (!line.starts_with("edge ")) continue;
    const auto arrow = line.find("-> ");
    // Searching back from the arrow skips a " -" inside the source id. In: edge "a" -IN_GENRE->
    // "b" the arrow is at 18 and open at 8, so substr(10, 8) yields IN_GENRE.
    const auto open = line.rfind(" -", arrow);
    ++kinds[line.substr(open + 2, arrow - open - 2)];
  }
  return kinds;
}

}  // namespace cadentia::graph::testing
