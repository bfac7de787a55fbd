/*
 * Picks the runner for a rule procedure by its name and runs it inside one storage query scope.
 * Plain rules return their runner's rows untouched, while the rows of ontology rules are also
 * stamped with a label for the rule they broke. An ontology rule has two forms: with parameters it
 * runs its own runner, and without any it runs the matching checks for the relationships declared
 * in the graph's ontology. The same guard goes along either path.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_entry.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_listings.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/declared_checks.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/nearest_neighbours.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/ontology_rules.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/outline.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_defects.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_rules.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using ontology_procedures::DeclaredCheck;

namespace {

using Yields = std::span<const ast::YieldItem>;
using Runner = RuleRows (*)(const dir_graph::DirGraph&, const CallParams&, Yields, RuleGuard);

// Found by exact comparison of the name, so a procedure answers only to the spelling in its table.
struct RuleRoute {
  std::string_view name;
  Runner run;
};

// The rules whose rows come back as their runner builds them.
constexpr RuleRoute kPlainRules[] = {
    {"self_loop", execute_self_loop},
    {"parallel_edges", execute_parallel_edges},
    {"duplicate_title", execute_duplicate_title},
    {"duplicate_id", execute_duplicate_id},
    {"null_property", execute_null_property},
    {"ontology_audit", ontology_procedures::execute_ontology_audit},
    {"node_property_violation", ontology_procedures::execute_node_property_violation},
    {"edge_property_violation", ontology_procedures::execute_edge_property_violation},
    {"outline", execute_outline},
    {"om_knn", execute_om_knn},
    {"orphan_node", execute_orphan_node},
    {"cycle_2step", execute_cycle_2step},
    {"missing_inbound_edge", execute_missing_inbound_edge},
};

// A rule the ontology can state: its runner and the declared checks its parameter-free form
// runs, in this order.
struct OntologyRule {
  std::string_view name;
  Runner run;
  // A view only, so the checks must sit in arrays that outlive the table, such as the constants
  // below.
  std::span<const DeclaredCheck> checks;
};

constexpr DeclaredCheck kDomainCheck[] = {DeclaredCheck::Domain};
constexpr DeclaredCheck kRangeCheck[] = {DeclaredCheck::Range};
constexpr DeclaredCheck kRequiredCheck[] = {DeclaredCheck::Required};
constexpr DeclaredCheck kCardinalityCheck[] = {DeclaredCheck::Cardinality};
// One rule covers both checks, because a symmetric relationship is its own inverse.
constexpr DeclaredCheck kPairingChecks[] = {DeclaredCheck::Inverse, DeclaredCheck::Symmetric};
constexpr DeclaredCheck kTransitiveCheck[] = {DeclaredCheck::Transitive};

constexpr OntologyRule kOntologyRules[] = {
    {"type_domain_violation", execute_type_domain_violation, kDomainCheck},
    {"type_range_violation", execute_type_range_violation, kRangeCheck},
    {"missing_required_edge", execute_missing_required_edge, kRequiredCheck},
    {"cardinality_violation", execute_cardinality_violation, kCardinalityCheck},
    {"inverse_violation", execute_inverse_violation, kPairingChecks},
    {"transitivity_violation", execute_transitivity_violation, kTransitiveCheck},
};

// The label of a parameterised ontology rule's rows.
std::string parameter_label(const CallParams& params) {
  // The first key that holds a string wins, so the order matters: a cardinality call with type
  // 'Person' and edge 'KNOWS' is labelled KNOWS. The type serves only when no relationship is
  // named, and values of other kinds are passed over.
  for (const std::string_view key : {"edge", "rel", "rel_a", "type"}) {
    const datatypes::Value* value = params.get(key);
    if (value != nullptr && value->is(datatypes::Kind::String)) return std::string(value->as_string());
  }
  return {};
}

// The rows of `checks` for every relationship that declares them, relationships in name order.
RuleRows parameter_free_rows(const dir_graph::DirGraph& graph, const ontology::OntologyStore& ontology,
                             std::span<const DeclaredCheck> checks, Yields yields, RuleGuard& guard) {
  std::vector<ResultRow> rows;
  for (const auto& [name, declaration] : ontology.relationships) {
    const std::vector<DeclaredCheck> declared = ontology_procedures::declared_checks(declaration);
    for (const DeclaredCheck check : checks) {
      // The outer order is the rule's and not the declaration's, so rows come out in the order of
      // the checks table; a check that the relationship does not declare is left out.
      if (std::find(declared.begin(), declared.end(), check) == declared.end()) continue;
      auto outcome = ontology_procedures::check_rows(graph, name, declaration, check, yields, guard);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      // Stamped before the merge, because afterwards the rows of different checks lie in one list
      // and could no longer be told apart. The label joins the relationship's name and the check's
      // name with a dot.
      ontology_procedures::stamp_rule(outcome->rows, yields,
                                      fmt::format("{}.{}", name, ontology_procedures::check_name(check)));
      std::move(outcome->rows.begin(), outcome->rows.end(), std::back_inserter(rows));
      // The guard is given the running total after each check, so what it judges is the sum over
      // all relationships and not one check's share.
      if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
    }
  }
  return rows;
}

RuleRows run_ontology_rule(const OntologyRule& rule, const dir_graph::DirGraph& graph, const CallParams& params,
                           Yields yields, RuleGuard guard) {
  // Holding a shared pointer keeps this ontology alive until the rows are done.
  const std::shared_ptr<const ontology::OntologyStore> ontology = graph.ontology;
  // A single parameter is enough to choose the runner. With no parameters and an ontology that
  // declares nothing, the runner is called as well, so a rule that requires a parameter reports it
  // as missing and does not return an empty result.
  if (params.entries.empty() && !ontology_procedures::declares_nothing(*ontology)) {
    return parameter_free_rows(graph, *ontology, rule.checks, yields, guard);
  }
  RuleRows rows = rule.run(graph, params, yields, std::move(guard));
  // Only rows are stamped; an error passes through unchanged.
  if (rows) ontology_procedures::stamp_rule(*rows, yields, parameter_label(params));
  return rows;
}

}  // namespace

RuleRows execute_rule_procedure(std::string_view name, const dir_graph::DirGraph& graph, const CallParams& params,
                                Yields yield_items, RuleGuard guard) {
  // Must be a named local: it lives until the function returns and so spans the whole run, while
  // an unnamed temporary would end at this line.
  const auto storage_query = graph.backend.begin_query();
  const auto* ontology_rule = std::ranges::find(kOntologyRules, name, &OntologyRule::name);
  if (ontology_rule != std::end(kOntologyRules)) {
    return run_ontology_rule(*ontology_rule, graph, params, yield_items, std::move(guard));
  }
  const auto* route = std::ranges::find(kPlainRules, name, &RuleRoute::name);
  if (route != std::end(kPlainRules)) return route->run(graph, params, yield_items, std::move(guard));
  // A name in neither table comes back as an ordinary error, so a caller that routes a wrong name
  // gets a message and not a crash.
  return std::unexpected(
      fmt::format("internal error: entered unreachable code: non-rule procedure routed to rule dispatcher: {}", name));
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
