// Deciding a skill's applies_when clauses.
#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest_error.hpp"
#include "vireo/server/skills/registry.hpp"

namespace vireo::server::skills {
namespace {

PredicateOutcome outcome_of(bool holds) { return holds ? PredicateOutcome::kHolds : PredicateOutcome::kFails; }

// The key, looked up whole at the top level, holds unless it is absent, null or false.
PredicateOutcome extension_outcome(std::string_view key, const common::json::Value* extensions) {
  // The key is not split at dots: "a.b" looks for a member of exactly that name. Without any
  // extensions the clause fails.
  const common::json::Value* value = extensions != nullptr ? extensions->find(key) : nullptr;
  if (value == nullptr || value->is_null()) return PredicateOutcome::kFails;
  const bool* flag = value->as_bool();
  // Only a boolean can switch the extension off here. An object or a string counts as enabled
  // whatever it holds, even the string "false".
  return outcome_of(flag == nullptr || *flag);
}

// A predicate to decide, paired with the text that names it in the suppression list and the log.
struct Clause {
  SkillPredicate predicate;
  std::string label;
};

// The present clauses of `when`, in field order.
std::vector<Clause> clauses_of(const AppliesWhen& when) {
  std::vector<Clause> clauses;
  if (when.graph_has_node_type) {
    clauses.push_back({GraphHasNodeType{*when.graph_has_node_type},
                       "graph_has_node_type: " + manifest::quoted_list(*when.graph_has_node_type)});
  }
  if (const auto& check = when.graph_has_property) {
    clauses.push_back({GraphHasProperty{check->node_type, check->prop_name},
                       fmt::format("graph_has_property: {}.{}", check->node_type, check->prop_name)});
  }
  if (when.tool_registered) {
    clauses.push_back({ToolRegistered{*when.tool_registered}, "tool_registered: " + *when.tool_registered});
  }
  if (when.extension_enabled) {
    clauses.push_back({ExtensionEnabled{*when.extension_enabled}, "extension_enabled: " + *when.extension_enabled});
  }
  return clauses;
}

}  // namespace

PredicateOutcome ResolvedRegistry::dispatch_clause(const SkillPredicate& clause, const std::set<std::string>& tools,
                                                   const common::json::Value* extensions) const {
  // Graph clauses are undecided both when there is no evaluator and when the evaluator gives no
  // answer. Neither is reported as a plain failure, so a caller can tell "no" from "unknown".
  const auto graph = [&](const SkillPredicate& graph_clause) {
    if (evaluator == nullptr) return PredicateOutcome::kUndecided;
    const auto answer = evaluator->evaluate(graph_clause);
    return answer ? outcome_of(*answer) : PredicateOutcome::kUndecided;
  };
  // The two named overloads win for their own types, and the generic one takes every other
  // alternative. A new kind of predicate therefore goes to the graph evaluator unless it gets an
  // overload here.
  return std::visit(common::Overloaded{
                        [&](const ToolRegistered& c) { return outcome_of(tools.contains(std::string(c.name))); },
                        [&](const ExtensionEnabled& c) { return extension_outcome(c.key, extensions); },
                        [&](const auto&) { return graph(clause); }},
                    clause);
}

AppliesWhenOutcome ResolvedRegistry::evaluate_applies_when(const Skill& skill, const std::set<std::string>& tools,
                                                           const common::json::Value* extensions) const {
  AppliesWhenOutcome outcome;
  if (!skill.frontmatter.applies_when) return outcome;
  for (const auto& clause : clauses_of(*skill.frontmatter.applies_when)) {
    // An undecided clause suppresses the skill just as a failed one does. The loop does not stop
    // at the first such clause, so the outcome lists each one: if "grep" is not registered and
    // extension "x" is false, the list holds "tool_registered: grep" and "extension_enabled: x".
    if (dispatch_clause(clause.predicate, tools, extensions) != PredicateOutcome::kHolds) {
      outcome.suppressed_by.push_back(clause.label);
    }
  }
  // All clauses must hold, so one entry in the list is enough to keep the skill from being served.
  outcome.served = outcome.suppressed_by.empty();
  if (!outcome.served) {
    log::info("vireo::server::skills", "skill suppressed by applies_when predicates",
              {{"skill", skill.frontmatter.name}, {"suppressed_by", manifest::quoted_list(outcome.suppressed_by)}});
  }
  return outcome;
}

}  // namespace vireo::server::skills
