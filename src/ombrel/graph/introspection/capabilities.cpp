/*
 * Derives a node type's feature flags from configurations, embedding store keys and declared
 * property types, and turns them into a short text code. Both compute functions go through
 * capabilities_of and differ in the types they visit. For parents to show the features of their
 * supporting types, bubble_capabilities has to run on the finished map before
 * format_type_descriptor reads the flags.
 */
#include "ombrel/graph/introspection/capabilities.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::capabilities {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_point_type_name(std::string_view type_name) {
  // The projection lowers just the type name, so the literal must stay in lower case. Lengths must
  // match too: "Point" is accepted, "points" is not.
  return std::ranges::equal(type_name, std::string_view("point"), {}, ascii_lower);
}

namespace {

bool declares_point_property(const dir_graph::DirGraph& graph, std::string_view node_type) {
  const auto entry = graph.node_type_metadata->find(node_type);
  if (entry == graph.node_type_metadata->end()) return false;
  return std::ranges::any_of(entry->second, [](const auto& property) { return is_point_type_name(property.second); });
}

bool has_embedding_store(const dir_graph::DirGraph& graph, std::string_view node_type) {
  // The stores are ordered by (node type, property): the type's first store, if any, is the
  // first key not below (node type, "").
  const auto first = graph.embeddings.lower_bound(dir_graph::TypeProperty(std::string(node_type), std::string()));
  // For a type without a store, the lower bound is a later type's first store or the end, so the
  // type name must be compared as well.
  return first != graph.embeddings.end() && first->first.first == node_type;
}

TypeCapabilities capabilities_of(const dir_graph::DirGraph& graph, std::string_view node_type) {
  TypeCapabilities flags;
  flags.has_timeseries = graph.timeseries_configs.contains(node_type);
  if (const auto spatial = graph.spatial_configs.find(node_type); spatial != graph.spatial_configs.end()) {
    flags.has_location = spatial->second.location.has_value() || !spatial->second.points.empty();
    flags.has_geometry = spatial->second.geometry.has_value() || !spatial->second.shapes.empty();
  }
  // Declared properties are searched just when the spatial configuration gave no location; the
  // flag can be gained here but not lost.
  if (!flags.has_location) flags.has_location = declares_point_property(graph, node_type);
  flags.has_embeddings = has_embedding_store(graph, node_type);
  return flags;
}

std::string_view node_size_code(std::uint64_t nodes) {
  if (nodes < 10) return "vs";
  if (nodes < 100) return "s";
  if (nodes < 1000) return "m";
  if (nodes < 10000) return "l";
  return "vl";
}

// The codes run differently from those of node_size_code: here "vl" marks the fewest properties,
// there the most nodes. 8 properties give "l", 9 give "m".
std::string_view property_code(std::uint64_t properties) {
  if (properties < 4) return "vl";
  if (properties <= 8) return "l";
  if (properties <= 15) return "m";
  if (properties <= 30) return "h";
  return "vh";
}

}  // namespace

CapabilityMap compute_type_capabilities(const dir_graph::DirGraph& graph) {
  CapabilityMap map;
  for (const std::string_view type : graph.type_indices.keys()) map[std::string(type)] = capabilities_of(graph, type);
  return map;
}

CapabilityMap compute_type_capabilities_for(const dir_graph::DirGraph& graph, std::span<const std::string> names) {
  CapabilityMap map;
  for (const std::string& name : names) {
    if (graph.type_indices.contains_key(name)) map[name] = capabilities_of(graph, name);
  }
  return map;
}

void bubble_capabilities(CapabilityMap& map, const ParentTypes& parent_types) {
  // The flags are copied before anything is written, so the result does not depend on the hash
  // map's iteration order. With a under b and b under c, the flags of a reach b but not c in one
  // call. The views point into parent_types, which stays unchanged here.
  std::vector<std::pair<std::string_view, TypeCapabilities>> inherited;
  for (const auto& [child, parent] : parent_types) {
    if (const auto entry = map.find(child); entry != map.end()) inherited.emplace_back(parent, entry->second);
  }
  for (const auto& [parent, child_flags] : inherited) {
    const auto entry = map.find(std::string(parent));
    if (entry == map.end()) continue;
    TypeCapabilities& flags = entry->second;
    flags.has_timeseries |= child_flags.has_timeseries;
    flags.has_location |= child_flags.has_location;
    flags.has_geometry |= child_flags.has_geometry;
    flags.has_embeddings |= child_flags.has_embeddings;
  }
}

std::string format_type_descriptor(std::string_view name, std::uint64_t nodes, std::uint64_t properties,
                                   const TypeCapabilities& capabilities) {
  std::vector<std::string_view> tokens;
  if (capabilities.has_timeseries) tokens.push_back("ts");
  if (capabilities.has_geometry) tokens.push_back("geo");
  if (capabilities.has_location) tokens.push_back("loc");
  if (capabilities.has_embeddings) tokens.push_back("vec");
  const std::string escaped = describe::xml_escape(name);
  // Without flags a separate format avoids a trailing comma. With them, a type T of 250 nodes and
  // 12 properties that has a location and embeddings becomes T[m,m,loc,vec].
  if (tokens.empty()) return fmt::format("{}[{},{}]", escaped, node_size_code(nodes), property_code(properties));
  return fmt::format("{}[{},{},{}]", escaped, node_size_code(nodes), property_code(properties),
                     fmt::join(tokens, ","));
}

}  // namespace ombrel::graph::introspection::capabilities
