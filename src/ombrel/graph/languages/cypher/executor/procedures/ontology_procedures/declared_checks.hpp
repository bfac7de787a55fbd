#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// The checks a relationship declaration enrols and the rows each of them flags. They only read
// the graph, inside the caller's storage query scope, and stop when the guard says so.
namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

// Whether the ontology declares no class and no relationship: the procedures that read it
// have nothing to check.
inline bool declares_nothing(const ontology::OntologyStore& ontology) {
  return ontology.classes.empty() && ontology.relationships.empty();
}
// "{procedure}: no ontology declared — define one with define_ontology()".
std::string no_ontology_declared(std::string_view procedure);
// Whether `check` tests the properties of each entity (RequiredProperties or PropertyTypes).
inline bool is_property_check(DeclaredCheck check) {
  return check == DeclaredCheck::RequiredProperties || check == DeclaredCheck::PropertyTypes;
}

// The checks `declaration` enrols, in the order of DeclaredCheck.
std::vector<DeclaredCheck> declared_checks(const ontology::RelationshipDecl& declaration);

// One property check of a class and the property names it examines.
struct ClassCheck {
  DeclaredCheck check;
  std::vector<std::string> properties;
};
// The class's property checks that have names to examine: RequiredProperties (the required
// list without repeats, in declaration order), then PropertyTypes (the typed names in name
// order).
std::vector<ClassCheck> class_checks(const ontology::ClassDecl& declaration);

// The rows `check` flags for the relationship `relationship` (one of declared_checks of
// `declaration`), its nodes bound under the output names of `yield_items`: endpoint mismatches
// for domain and range (widened to the class's accepted types), the nodes of the domain's types
// without an outgoing edge for required, the edge property findings with their exemptions, and
// the rows of the cardinality, inverse and transitivity rules for the others. Fails with a
// missing YIELD column, a rule's message or a stop text of `guard`, which every walk and rule
// run here counts in.
[[nodiscard]] std::expected<CheckOutcome, std::string> check_rows(const dir_graph::DirGraph& graph,
                                                                  std::string_view relationship,
                                                                  const ontology::RelationshipDecl& declaration,
                                                                  DeclaredCheck check,
                                                                  std::span<const ast::YieldItem> yield_items,
                                                                  rule_procedures::RuleGuard& guard);

// Writes `label` as a String into every row under the output name of the column rule; nothing
// when rule is not yielded.
void stamp_rule(std::vector<ResultRow>& rows, std::span<const ast::YieldItem> yield_items, std::string_view label);

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
