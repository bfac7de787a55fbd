#include "ombrel_mcp/skills/predicates.hpp"

#include <string>
#include <utility>
#include <variant>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel_mcp::skills {

using vireo::server::skills::GraphHasNodeType;
using vireo::server::skills::GraphHasProperty;
using vireo::server::skills::SkillPredicate;

OmbrelPredicateEvaluator::OmbrelPredicateEvaluator(tools::GraphState state, BeforeNameLock before_name_lock)
    : state_(std::move(state)), before_name_lock_(std::move(before_name_lock)) {}

std::optional<bool> OmbrelPredicateEvaluator::evaluate(const SkillPredicate& clause) {
  if (const auto* node_types = std::get_if<GraphHasNodeType>(&clause)) return has_any_node_type(*node_types);
  if (const auto* property = std::get_if<GraphHasProperty>(&clause)) {
    return state_.has_property(property->node_type, property->prop_name);
  }
  return std::nullopt;
}

// One lock per name, released before the next, so a writer waiting on the slot gets in between
// names instead of waiting out the whole list.
bool OmbrelPredicateEvaluator::has_any_node_type(const GraphHasNodeType& clause) const {
  for (const std::string& name : clause.node_types) {
    if (before_name_lock_) before_name_lock_(name);
    const bool found = state_.active().read([&](const std::optional<tools::ActiveGraph>& active) {
      return active.has_value() && active->graph.graph->has_node_type(name);
    });
    if (found) return true;
  }
  return false;
}

}  // namespace ombrel_mcp::skills
