#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::core::pattern_matching {

// True when an index answers an equality on (type, property): the property is the type's id
// (or its alias), or an equality index serves it.
bool is_index_served(const dir_graph::DirGraph& graph, std::string_view type, std::string_view property);

// The member types of a closed managed label whose indexes can answer equalities on every
// name, in place of scanning the label: each ontology class below the label (class-name
// order), then the label itself, kept when the type has nodes. None when no name is given,
// the label is not a closed managed label, or some (member, name) is not index-served.
std::optional<std::vector<std::string>> closure_probe_members(const dir_graph::DirGraph& graph, std::string_view label,
                                                              std::span<const std::string_view> names);

}  // namespace ombrel::graph::core::pattern_matching
