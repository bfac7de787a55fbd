#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ombrel/datatypes/membership.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// Which special query features apply to the nodes of a type, decided from the graph's
// metadata alone: no node, column or edge is read.
namespace ombrel::graph::introspection::capabilities {

struct TypeCapabilities {
  bool has_timeseries = false;  // the type has a timeseries configuration
  bool has_location = false;    // a spatial location or named point, else a property declared "point"
  bool has_geometry = false;    // a spatial geometry or named shape
  bool has_embeddings = false;  // an embedding store of any property
  friend bool operator==(const TypeCapabilities&, const TypeCapabilities&) = default;
};

// Node type name → its flags; a type without an entry has none set.
using CapabilityMap = std::unordered_map<std::string, TypeCapabilities>;
// Child (supporting) type → parent type.
using ParentTypes = std::unordered_map<std::string, std::string, datatypes::TextHash, std::equal_to<>>;

// True for the declared property type "point" in ASCII letters of any case.
bool is_point_type_name(std::string_view type_name);

// The flags of every node type of the type index.
CapabilityMap compute_type_capabilities(const dir_graph::DirGraph& graph);

// The flags of those `names` the type index holds; other names are left out.
CapabilityMap compute_type_capabilities_for(const dir_graph::DirGraph& graph, std::span<const std::string> names);

// Gives every parent type in `map` the flags of its direct children in `map`, as they were
// before any change: one level only. A parent without an entry gains none.
void bubble_capabilities(CapabilityMap& map, const ParentTypes& parent_types);

// "{name}[{size},{properties},{tokens}]" with the escaped name, the node size code (vs below 10,
// s, m, l, vl from 10,000), the property code (vl below 4, l, m, h, vh from 31) and the set
// flags as ts,geo,loc,vec in that order; without flags "{name}[{size},{properties}]".
std::string format_type_descriptor(std::string_view name, std::uint64_t nodes, std::uint64_t properties,
                                   const TypeCapabilities& capabilities);

}  // namespace ombrel::graph::introspection::capabilities
