/*
 * Decides whether a closed managed label can be answered by probing the indexes of its member
 * types instead of scanning. closure_probe_members() gathers the live members and then demands
 * that is_index_served() hold for each member and name.
 */
#include "ombrel/graph/core/pattern_matching/closure_probe.hpp"

#include <algorithm>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

// A type that is not listed and one with an empty list both count as having no nodes.
bool has_nodes(const dir_graph::DirGraph& graph, std::string_view type) {
  const auto nodes = graph.type_indices.get(type);
  return nodes && !nodes->to_vec().empty();
}

// The label's live member types: its ontology subclasses in class-name order, then itself.
std::vector<std::string> live_closure_members(const dir_graph::DirGraph& graph, std::string_view label) {
  std::vector<std::string> members;
  for (const auto& [name, ignored] : graph.ontology->classes) {
    const auto ancestors = graph.ontology->ancestors(name);
    if (std::find(ancestors.begin(), ancestors.end(), label) != ancestors.end()) members.push_back(name);
  }
  members.emplace_back(label);
  // Types without nodes go before the index check, so a missing index on an empty subclass cannot
  // block the probe.
  std::erase_if(members, [&](const std::string& member) { return !has_nodes(graph, member); });
  return members;
}

}  // namespace

bool is_index_served(const dir_graph::DirGraph& graph, std::string_view type, std::string_view property) {
  return graph.resolve_alias(type, property) == "id" || dir_graph::point_lookup_index_key(graph, type, property);
}

std::optional<std::vector<std::string>> closure_probe_members(const dir_graph::DirGraph& graph, std::string_view label,
                                                              std::span<const std::string_view> names) {
  // Without names the loops below would check nothing and accept every member.
  if (names.empty()) return std::nullopt;
  const auto state = graph.managed_labels.find(std::string(label));
  if (state == graph.managed_labels.end() || state->second != dir_graph::ManagedLabelState::Closed) return std::nullopt;
  auto members = live_closure_members(graph, label);
  for (const std::string& member : members) {
    for (const std::string_view name : names) {
      // One gap rejects the whole probe, since that member's nodes would be left out.
      if (!is_index_served(graph, member, name)) return std::nullopt;
    }
  }
  return members;
}

}  // namespace ombrel::graph::core::pattern_matching
