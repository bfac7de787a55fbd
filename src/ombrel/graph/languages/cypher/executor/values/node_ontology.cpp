/*
 * Walks the nodes of a class's accepted types, tests the given properties of each against the
 * declaration and collects the nodes that fail together with the failed names. The walk asks the
 * guard before each node and after each finding, and the first refusal discards the partial
 * result. Fields are read through one helper that treats a stored Null as absent, so both kinds of
 * check agree on what counts as missing.
 */
#include "ombrel/graph/languages/cypher/executor/values/node_ontology.hpp"

#include <optional>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/type_names.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::node_ontology {

namespace {

// The node's field named `property` (through the type's aliases), when present and not Null.
std::optional<storage::CowValue> present_field(const dir_graph::DirGraph& graph, const storage::NodeView& node,
                                               std::string_view node_type, std::string_view property) {
  const std::string_view field = graph.resolve_alias(node_type, property);
  // The text and the interned key both come from the resolved name, so the two lookups cannot
  // disagree.
  std::optional<storage::CowValue> value = node.resolved_field(node_type, field, storage::InternedKey::from_name(field));
  if (value && (*value)->is_null()) return std::nullopt;
  return value;
}

// Absence fails only the required check: a node without `age` fails RequiredProperties but passes
// PropertyTypes. A name to which the declaration gives no type passes the type check whatever its
// value.
bool fails(const dir_graph::DirGraph& graph, const storage::NodeView& node, std::string_view node_type,
           DeclaredCheck check, const ontology::ClassDecl& declaration, const std::string& property) {
  const std::optional<storage::CowValue> value = present_field(graph, node, node_type, property);
  if (check == DeclaredCheck::RequiredProperties) return !value;
  if (!value) return false;
  const auto declared = declaration.property_types.find(property);
  return declared != declaration.property_types.end() &&
         !mutation::value_matches_type((*value)->kind(), declared->second);
}

}  // namespace

std::vector<std::string> failed_properties(const dir_graph::DirGraph& graph, const storage::NodeView& node,
                                           std::string_view node_type, DeclaredCheck check,
                                           const ontology::ClassDecl& declaration,
                                           std::span<const std::string> properties) {
  std::vector<std::string> failed;
  for (const std::string& property : properties) {
    if (fails(graph, node, node_type, check, declaration, property)) failed.push_back(property);
  }
  return failed;
}

std::expected<NodeFindings, std::string> findings(const dir_graph::DirGraph& graph, std::string_view class_name,
                                                 const ontology::ClassDecl& declaration, DeclaredCheck check,
                                                 std::span<const std::string> properties,
                                                 rule_procedures::RuleGuard& guard) {
  NodeFindings result;
  for (const std::string& type : ontology_procedures::accepted_types(*graph.ontology, class_name)) {
    const auto nodes = graph.type_indices.get(type);
    // An accepted type without an index entry adds nothing to the examined count.
    if (!nodes) continue;
    for (const std::uint32_t node : *nodes) {
      // Ticks before the view is looked up, so an indexed node that has no view still counts
      // towards the guard, though not towards the examined total.
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      const std::optional<storage::NodeView> view = graph.backend.node_view(node);
      if (!view) continue;
      ++result.examined;
      std::vector<std::string> failed = failed_properties(graph, *view, type, check, declaration, properties);
      if (failed.empty()) continue;
      result.findings.push_back(Finding{type, node, std::move(failed)});
      // Asked after the append, so the size reported includes this finding.
      if (auto kept = guard.grown_to(result.findings.size()); !kept) return std::unexpected(std::move(kept.error()));
    }
  }
  return result;
}

}  // namespace ombrel::graph::languages::cypher::executor::node_ontology
