/*
 * Decides which checks a declaration enrols and runs one relationship check at a time, turning its
 * findings into rows bound to the caller's YIELD names. The dispatcher sends domain, range,
 * required and property checks to scans of the graph, and cardinality, inverse, symmetric and
 * transitive checks to the rule procedures with parameters built from the declaration. Callers
 * enrol first and then run, because several checks dereference optional declaration fields that
 * enrolment has tested. Only the property checks set exempt flags and failed names; the other
 * outcomes carry neither.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/declared_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/ontology_rules.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

using datatypes::Value;
using rule_procedures::require_node_yield;
using rule_procedures::RuleGuard;
using rule_procedures::RuleRows;
using storage::InternedKey;

namespace {

using Checked = std::expected<CheckOutcome, std::string>;
using Yields = std::span<const ast::YieldItem>;

// Adapts a rule's result to a check outcome: an error passes through unchanged, and rows get no
// exemptions or property names.
Checked plain_outcome(RuleRows rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return CheckOutcome::plain(std::move(*rows));
}

// Domain and range: the edges whose node on the checked side is of none of the class's types.
Checked endpoint_check(const dir_graph::DirGraph& graph, std::string_view relationship,
                       const ontology::RelationshipDecl& declaration, DeclaredCheck check, Yields yields,
                       RuleGuard& guard) {
  const bool domain = check == DeclaredCheck::Domain;
  const std::string_view procedure = domain ? "type_domain_violation" : "type_range_violation";
  // Both output names are resolved before the scan, so a missing column fails the check even when
  // no edge would be flagged.
  const auto source = require_node_yield(yields, procedure, "source");
  if (!source) return std::unexpected(source.error());
  const auto target = require_node_yield(yields, procedure, "target");
  if (!target) return std::unexpected(target.error());
  // Dereferences the domain or range matching `check`, which must therefore be set;
  // declared_checks enrols each of the two only when it is. Widening lets an edge from a
  // descendant class satisfy a domain declared on its ancestor.
  const std::vector<std::string> accepted =
      accepted_types(*graph.ontology, domain ? *declaration.domain : *declaration.range);
  const auto pairs = scan_endpoint_mismatch(graph, relationship, accepted,
                                            domain ? EndpointSide::Source : EndpointSide::Target, guard);
  if (!pairs) return std::unexpected(pairs.error());
  return CheckOutcome::plain(endpoint_rows(*pairs, *source, *target));
}

// Required: the nodes of the domain's types without an outgoing edge of the relationship. The
// edge's recorded source types are not consulted, so a domain type that no edge leaves yet is
// listed whole instead of refused as the wrong side.
Checked required_check(const dir_graph::DirGraph& graph, std::string_view relationship,
                       const ontology::RelationshipDecl& declaration, Yields yields, RuleGuard& guard) {
  std::vector<ResultRow> rows;
  // Reachable, because declared_checks enrols this check on the `required` flag alone. Without a
  // domain there are no node types to examine, so nothing is flagged.
  if (!declaration.domain) return CheckOutcome::plain(std::move(rows));
  const InternedKey key = InternedKey::from_name(relationship);
  // Resolved at the first type that has an index entry and reused for the rest. If no covered type
  // has one, the check succeeds without looking at the YIELD columns.
  std::optional<std::string_view> name;
  for (const std::string& type : accepted_types(*graph.ontology, *declaration.domain)) {
    const auto nodes = graph.type_indices.get(type);
    if (!nodes) continue;
    if (!name) {
      const auto yielded = require_node_yield(yields, "missing_required_edge", "node");
      if (!yielded) return std::unexpected(yielded.error());
      name = *yielded;
    }
    // The predicate is true for a node that has no outgoing edge of the type, which is the node to
    // list. An incoming edge of the same type does not satisfy the requirement.
    auto found = rule_procedures::node_rows(*nodes, *name, guard, [&](std::uint32_t node) {
      return std::expected<bool, std::string>(!rule_procedures::has_edge_of_type(graph, node,
                                                                                 storage::Direction::Outgoing, key));
    });
    if (!found) return std::unexpected(std::move(found.error()));
    // Rows are appended type by type, the domain class first and then its descendants in the order
    // of accepted_types.
    std::move(found->begin(), found->end(), std::back_inserter(rows));
  }
  return CheckOutcome::plain(std::move(rows));
}

// An unset bound leaves its parameter out altogether instead of passing a zero, so the rule can
// tell no limit from a limit of 0.
void insert_bound(CallParams& params, std::string_view key, std::optional<std::uint64_t> bound) {
  if (!bound) return;
  // Parameters are signed 64-bit, so larger bounds are capped at 9223372036854775807. Cast
  // directly, 18446744073709551615 would turn into -1.
  const std::uint64_t held = std::min<std::uint64_t>(*bound, std::numeric_limits<std::int64_t>::max());
  params.insert(key, Value::int64(static_cast<std::int64_t>(held)));
}

Checked cardinality_check(const dir_graph::DirGraph& graph, std::string_view relationship,
                          const ontology::RelationshipDecl& declaration, Yields yields, RuleGuard& guard) {
  std::vector<ResultRow> rows;
  if (!declaration.domain) return CheckOutcome::plain(std::move(rows));
  const auto exists = edge_type_exists(graph, relationship, guard);
  if (!exists) return std::unexpected(exists.error());
  // With no edge of the type at all, nothing is flagged, even under a minimum of 1. This differs
  // from required_check, which lists every node of the domain's types in that case.
  if (!*exists) return CheckOutcome::plain(std::move(rows));
  for (const std::string& type : accepted_types(*graph.ontology, *declaration.domain)) {
    if (!graph.type_indices.get(type)) continue;
    // The rule takes a single type, so it runs once for each covered type that has an index entry,
    // with fresh parameters and the same guard. The bounds come from `declaration.cardinality`,
    // which must be set.
    CallParams params = string_params({{"type", type}, {"edge", relationship}});
    insert_bound(params, "min", declaration.cardinality->min);
    insert_bound(params, "max", declaration.cardinality->max);
    auto found = rule_procedures::execute_cardinality_violation(graph, params, yields, guard);
    if (!found) return std::unexpected(std::move(found.error()));
    std::move(found->begin(), found->end(), std::back_inserter(rows));
  }
  return CheckOutcome::plain(std::move(rows));
}

// Inverse, symmetric and transitive: the rule run once the relationship has an edge at all.
Checked pairing_check(const dir_graph::DirGraph& graph, std::string_view relationship,
                      const ontology::RelationshipDecl& declaration, DeclaredCheck check, Yields yields,
                      RuleGuard& guard) {
  // Asked before any rule runs: a relationship without edges gives an empty outcome, and its YIELD
  // columns are then not examined.
  const auto exists = edge_type_exists(graph, relationship, guard);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return CheckOutcome::plain({});
  if (check == DeclaredCheck::Transitive) {
    return plain_outcome(rule_procedures::execute_transitivity_violation(
        graph, string_params({{"rel", relationship}}), yields, guard));
  }
  // A symmetric relationship is tested as its own inverse: KNOWS is passed as both `rel_a` and
  // `rel_b`. For Inverse the name must be present, which declared_checks ensures by enrolling it
  // only with a name.
  const std::string_view inverse = check == DeclaredCheck::Inverse ? *declaration.inverse_name : relationship;
  return plain_outcome(rule_procedures::execute_inverse_violation(
      graph, string_params({{"rel_a", relationship}, {"rel_b", inverse}}), yields, guard));
}

Checked property_check(const dir_graph::DirGraph& graph, std::string_view relationship,
                       const ontology::RelationshipDecl& declaration, DeclaredCheck check, Yields yields,
                       RuleGuard& guard) {
  const auto source = require_node_yield(yields, "ontology_audit", "source");
  if (!source) return std::unexpected(source.error());
  const auto target = require_node_yield(yields, "ontology_audit", "target");
  if (!target) return std::unexpected(target.error());
  // The YIELD names are settled by now, so a missing column costs no edge walk.
  auto findings = edge_property_findings(graph, relationship, declaration, check, guard);
  if (!findings) return std::unexpected(std::move(findings.error()));
  CheckOutcome outcome;
  outcome.rows.reserve(findings->size());
  // Each finding adds one entry to all three lists, which keeps index i of `rows`, `exempt` and
  // `properties` on the same edge. Exempted edges keep their rows; leaving them out of a count is
  // up to the reader of the flags.
  for (PropertyFinding& finding : *findings) {
    ResultRow& row = outcome.rows.emplace_back();
    row.nodes.insert(*source, finding.source);
    row.nodes.insert(*target, finding.target);
    outcome.exempt.push_back(finding.exempt);
    outcome.properties.push_back(std::move(finding.properties));
  }
  return outcome;
}

}  // namespace

std::string no_ontology_declared(std::string_view procedure) {
  return fmt::format("{}: no ontology declared \u2014 define one with define_ontology()", procedure);
}

std::vector<DeclaredCheck> declared_checks(const ontology::RelationshipDecl& declaration) {
  // Position is meaning here: entry i answers for the enumerator with value i, so the order must
  // match DeclaredCheck, and a new check needs an entry at the same place in both as well as in
  // kDeclaredCheckNames. Inverse needs a name and its enforcement flag together; a name alone
  // enrols nothing.
  const bool enrolled[] = {declaration.domain.has_value(),
                           declaration.range.has_value(),
                           declaration.required,
                           !declaration.required_properties.empty(),
                           !declaration.property_types.empty(),
                           declaration.cardinality.has_value(),
                           declaration.inverse_name.has_value() && declaration.inverse_enforced,
                           declaration.symmetric,
                           declaration.transitive};
  std::vector<DeclaredCheck> checks;
  for (std::size_t check = 0; check < std::size(enrolled); ++check) {
    // A declaration with only a domain and `symmetric` set is true at 0 and 7, giving Domain and
    // Symmetric.
    if (enrolled[check]) checks.push_back(static_cast<DeclaredCheck>(check));
  }
  return checks;
}

std::vector<ClassCheck> class_checks(const ontology::ClassDecl& declaration) {
  std::vector<ClassCheck> checks;
  std::vector<std::string> required = unique_required_properties(declaration.required_properties);
  // An empty list adds no check, so a class that declares neither kind of property yields an empty
  // result.
  if (!required.empty()) checks.push_back(ClassCheck{DeclaredCheck::RequiredProperties, std::move(required)});
  std::vector<std::string> typed;
  // Keeps the names alone; the type texts stay in the declaration.
  for (const auto& [property, type] : declaration.property_types) typed.push_back(property);
  if (!typed.empty()) checks.push_back(ClassCheck{DeclaredCheck::PropertyTypes, std::move(typed)});
  return checks;
}

std::expected<CheckOutcome, std::string> check_rows(const dir_graph::DirGraph& graph, std::string_view relationship,
                                                    const ontology::RelationshipDecl& declaration,
                                                    DeclaredCheck check, Yields yield_items, RuleGuard& guard) {
  // Each enumerator is listed and there is no default, so a compiler that warns about unhandled
  // enumerators can point here when one is added. A value outside the enumeration falls through to
  // the empty outcome below.
  switch (check) {
    case DeclaredCheck::Domain:
    case DeclaredCheck::Range: return endpoint_check(graph, relationship, declaration, check, yield_items, guard);
    case DeclaredCheck::Required: return required_check(graph, relationship, declaration, yield_items, guard);
    case DeclaredCheck::RequiredProperties:
    case DeclaredCheck::PropertyTypes:
      return property_check(graph, relationship, declaration, check, yield_items, guard);
    case DeclaredCheck::Cardinality: return cardinality_check(graph, relationship, declaration, yield_items, guard);
    case DeclaredCheck::Inverse:
    case DeclaredCheck::Symmetric:
    case DeclaredCheck::Transitive: return pairing_check(graph, relationship, declaration, check, yield_items, guard);
  }
  return CheckOutcome::plain({});
}

// Run on rows that a check has already produced. The label goes into `projected`, apart from the
// node bindings the checks write into `nodes`, and under the alias if the column was renamed.
void stamp_rule(std::vector<ResultRow>& rows, std::span<const ast::YieldItem> yield_items, std::string_view label) {
  const std::optional<std::string_view> name = yield_alias(yield_items, "rule");
  if (!name) return;
  for (ResultRow& row : rows) row.projected.insert(*name, Value::string(label));
}

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
