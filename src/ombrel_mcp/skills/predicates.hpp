#pragma once
// The graph server's answers to the graph clauses of a skill's `applies_when`.
#include <functional>
#include <optional>
#include <string_view>

#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/skills/registry.hpp"

namespace ombrel_mcp::skills {

// Answers `graph_has_node_type` and `graph_has_property` from the graph active in a shared
// `GraphState` at the time of the call; every other clause is left to the registry. Safe to
// call from any thread: each node-type name takes the active-graph read lock on its own.
class OmbrelPredicateEvaluator final : public vireo::server::skills::SkillPredicateEvaluator {
 public:
  // Called with each node-type name right before its read lock is taken.
  using BeforeNameLock = std::function<void(std::string_view name)>;

  // Reads the active graph of `state` (a handle sharing its slot). `before_name_lock` is for
  // tests that place a writer between two names; empty by default.
  explicit OmbrelPredicateEvaluator(tools::GraphState state, BeforeNameLock before_name_lock = {});

  // Yes when some listed node type exists, or the node type lists the property; no when not,
  // or when no graph is active; nothing for a tool or extension clause.
  std::optional<bool> evaluate(const vireo::server::skills::SkillPredicate& clause) override;

 private:
  bool has_any_node_type(const vireo::server::skills::GraphHasNodeType& clause) const;

  tools::GraphState state_;
  BeforeNameLock before_name_lock_;
};

}  // namespace ombrel_mcp::skills
