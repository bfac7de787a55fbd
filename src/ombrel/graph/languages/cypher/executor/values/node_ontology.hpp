#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::storage {
class NodeView;
}  // namespace ombrel::graph::storage

// The property contracts of declared classes, checked node by node: which nodes of a class's
// accepted types lack a required property or hold one of the wrong type. Only reads the graph,
// inside the caller's storage query scope.
namespace ombrel::graph::languages::cypher::executor::node_ontology {

using ontology_procedures::DeclaredCheck;

// One node failing a class's property contract.
struct Finding {
  std::string node_type;  // the accepted type under which the node was found: its primary type
  std::uint32_t node = 0;
  std::vector<std::string> properties;  // the failed names, in check order
};

// How many nodes a check examined and which of them failed it.
struct NodeFindings {
  std::uint64_t examined = 0;
  std::vector<Finding> findings;
};

// Checks `check` (RequiredProperties or PropertyTypes) of `properties` on every live node of the
// accepted types of `class_name` (from the graph's ontology), type by type in accepted order and
// in type-index order within a type. Fails only with the guard's stop texts.
[[nodiscard]] std::expected<NodeFindings, std::string> findings(const dir_graph::DirGraph& graph,
                                                               std::string_view class_name,
                                                               const ontology::ClassDecl& declaration,
                                                               DeclaredCheck check,
                                                               std::span<const std::string> properties,
                                                               rule_procedures::RuleGuard& guard);

// The names of `properties`, in order, that `node` (of type `node_type`) fails: under
// RequiredProperties a name whose field is absent or Null; under PropertyTypes a name whose
// non-Null field does not match the type text the declaration gives it. A name is read through
// the type's id and title aliases, then as the node's field with its usual fallbacks.
std::vector<std::string> failed_properties(const dir_graph::DirGraph& graph, const storage::NodeView& node,
                                           std::string_view node_type, DeclaredCheck check,
                                           const ontology::ClassDecl& declaration,
                                           std::span<const std::string> properties);

}  // namespace ombrel::graph::languages::cypher::executor::node_ontology
