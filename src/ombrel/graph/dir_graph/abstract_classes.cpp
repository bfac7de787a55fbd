/*
 * Checks a node type against the graph's ontology before a node is created, and builds the refusal
 * text for an abstract class. A type the ontology does not declare passes.
 */
#include "ombrel/graph/dir_graph/abstract_classes.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

std::expected<void, std::string> reject_abstract_create(const DirGraph& graph, std::string_view node_type) {
  const auto& classes = graph.ontology->classes;
  const auto declared = classes.find(std::string(node_type));
  if (declared == classes.end() || !declared->second.abstract) return {};
  std::vector<std::string_view> concrete;
  for (const auto& [name, decl] : classes) {
    if (decl.abstract) continue;
    // Ancestry is searched from each concrete class upwards, so indirect descendants are suggested
    // wherever ancestors lists the refused type; abstract ones in between are left out.
    const std::vector<std::string> ancestors = graph.ontology->ancestors(name);
    if (std::find(ancestors.begin(), ancestors.end(), node_type) != ancestors.end()) concrete.push_back(name);
  }
  if (concrete.empty()) {
    return std::unexpected(fmt::format("'{}' is an abstract ontology class and cannot hold nodes", node_type));
  }
  return std::unexpected(
      fmt::format("'{}' is an abstract ontology class \u2014 create one of: {}", node_type, fmt::join(concrete, ", ")));
}

}  // namespace ombrel::graph::dir_graph
