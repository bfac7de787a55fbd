/*
 * Holds the graph walks and bookkeeping that the ontology checks are built from. The relationship
 * scans all go through one edge walk, which ticks the guard and lets a visitor collect findings or
 * stop early; a guard refusal turns the whole scan into an error, so partial findings never reach
 * the caller. Declared class names are first widened to the node types they cover, and both
 * endpoint tests and exemptions compare against those widened lists. The audit functions then
 * combine a tally, a severity and the exempt flags into one scorecard line.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/type_names.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

using datatypes::Value;
using rule_procedures::RuleGuard;
using storage::InternedKey;
using storage::backend::LiveEdgeEnds;

namespace {

// What a visit of one edge says: go on (true), stop (false), or a stop text.
using EdgeStep = std::expected<bool, std::string>;

// Visits every live edge of type `key` in storage order until `visit` says stop, ticking
// `guard` for every live edge walked. Fails with the guard's or the visit's stop text.
std::expected<void, std::string> walk_edges_of_type(const dir_graph::DirGraph& graph, InternedKey key,
                                                    RuleGuard& guard,
                                                    const std::function<EdgeStep(const LiveEdgeEnds&)>& visit) {
  // Starts out as success, so a visitor that merely stops leaves it untouched; only a guard or
  // visitor error replaces it. That is how callers tell an early end from a failure.
  std::expected<void, std::string> outcome;
  storage::backend::walk_live_edge_ends(graph.backend, [&](const LiveEdgeEnds& edge) {
    // Ticks before the type filter, so edges of other types count against the guard too. A rare
    // relationship in a large graph costs as many ticks as a common one.
    if (auto go_on = guard.tick(); !go_on) {
      outcome = std::unexpected(std::move(go_on.error()));
      return false;
    }
    if (edge.conn_type != key) return true;
    EdgeStep step = visit(edge);
    if (!step) outcome = std::unexpected(std::move(step.error()));
    // An error has no value and so reads as false here, ending the walk right after its text was
    // stored.
    return step.value_or(false);
  });
  return outcome;
}

// The value of `key` among an edge's properties, when it is there and not Null.
std::optional<Value> present_value(const storage::EdgeData& record, InternedKey key) {
  for (const auto& [held, value] : record.properties.pairs()) {
    // The first pair holding the key settles the answer: a Null there counts as absent, and later
    // pairs are not searched.
    if (held == key) return value.is_null() ? std::nullopt : std::optional<Value>(value);
  }
  return std::nullopt;
}

// Names come back in the order of `required`, and a name listed twice would be reported twice, so
// the caller passes a list already freed of repeats.
std::vector<std::string> missing_names(const storage::EdgeData& record, std::span<const std::string> required) {
  std::vector<std::string> failed;
  for (const std::string& name : required) {
    if (!present_value(record, InternedKey::from_name(name))) failed.push_back(name);
  }
  return failed;
}

// An absent or Null property passes, because only a present value has a kind to compare. A name
// that is both required and typed is thus reported by the required check alone when it is missing.
std::vector<std::string> mistyped_names(const storage::EdgeData& record,
                                        const std::map<std::string, std::string>& property_types) {
  std::vector<std::string> failed;
  for (const auto& [name, type_text] : property_types) {
    const auto value = present_value(record, InternedKey::from_name(name));
    if (value && !mutation::value_matches_type(value->kind(), type_text)) failed.push_back(name);
  }
  return failed;
}

std::uint64_t exempt_rows(const CheckOutcome& outcome) {
  return static_cast<std::uint64_t>(std::count(outcome.exempt.begin(), outcome.exempt.end(), true));
}

// An override applies to one check only: an entry under "range" changes the severity of the range
// line, while the declaration's other lines keep `fallback`.
ontology::Enforcement severity_of(DeclaredCheck check, ontology::Enforcement fallback,
                                  const ontology::EnforcementOverrides& overrides) {
  const auto found = overrides.find(std::string(check_name(check)));
  return found == overrides.end() ? fallback : found->second;
}

AuditLine audit_line(std::string_view entity_kind, std::string_view name, DeclaredCheck check,
                     ontology::Enforcement severity, std::uint64_t exempted, LineTally tally) {
  // The initializers are positional and must follow the field order of AuditLine; violations,
  // exempted and total share one type, so a swap would still compile. For class Person and
  // RequiredProperties the rule reads "Person.required_properties".
  return AuditLine{std::string(entity_kind),
                   fmt::format("{}.{}", name, check_name(check)),
                   severity,
                   tally.violations,
                   exempted,
                   tally.total,
                   audit_pct(tally.violations, tally.total),
                   std::move(tally.domain_class),
                   std::move(tally.property)};
}

}  // namespace

std::optional<std::string_view> primary_type_name(const dir_graph::DirGraph& graph, std::uint32_t node) {
  const std::optional<InternedKey> type = graph.backend.node_type_of(node);
  if (!type) return std::nullopt;
  return graph.interner.try_resolve(*type);
}

CheckOutcome CheckOutcome::plain(std::vector<ResultRow> rows) {
  // Taken before `rows` is moved from, since both side lists must have one entry per row.
  const std::size_t count = rows.size();
  return CheckOutcome{std::move(rows), std::vector<bool>(count, false), std::vector<std::vector<std::string>>(count)};
}

double audit_pct(std::uint64_t violations, std::uint64_t total) {
  // Without this, 0 of 0 would divide to NaN.
  if (total == 0) return 0.0;
  // Scales to tenths of a percent so that rounding to a whole number keeps one decimal: 1 of 16
  // gives 62.5, rounds to 63 and returns 6.3; 2 of 3 gives about 666.7, rounds to 667 and returns
  // 66.7.
  const double tenths = static_cast<double>(violations) / static_cast<double>(total) * 100.0 * 10.0;
  return std::round(tenths) / 10.0;
}

AuditLine class_audit_line(std::string_view class_name, DeclaredCheck check, const ontology::ClassDecl& declaration,
                           LineTally tally) {
  const auto severity = severity_of(check, declaration.enforcement, declaration.enforcement_overrides);
  return audit_line("node", class_name, check, severity, 0, std::move(tally));
}

AuditLine relationship_audit_line(std::string_view relationship, DeclaredCheck check,
                                  const ontology::RelationshipDecl& declaration, const CheckOutcome& outcome,
                                  LineTally tally) {
  const auto severity = severity_of(check, declaration.enforcement, declaration.enforcement_overrides);
  // The exempt count is reported beside the tally and not subtracted from it: `tally.violations`
  // goes into the line and its percentage exactly as the caller counted it.
  return audit_line("edge", relationship, check, severity, exempt_rows(outcome), std::move(tally));
}

// Asks each declared class for its ancestors instead of walking down from `class_name`. If Dog has
// Animal among its ancestors, Animal yields Animal and Dog, while Dog does not yield Animal.
std::vector<std::string> accepted_types(const ontology::OntologyStore& ontology, std::string_view class_name) {
  std::vector<std::string> accepted{std::string(class_name)};
  for (const auto& [name, declaration] : ontology.classes) {
    if (name == class_name) continue;  // only a broken is_a cycle would list the class again
    const std::vector<std::string> ancestors = ontology.ancestors(name);
    if (std::find(ancestors.begin(), ancestors.end(), class_name) != ancestors.end()) accepted.push_back(name);
  }
  return accepted;
}

std::vector<std::string> unique_required_properties(std::span<const std::string> names) {
  std::vector<std::string> unique;
  // The views point into the caller's strings, not into `unique`, whose elements may be relocated
  // as it grows and would leave the views dangling.
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : names) {
    if (seen.insert(name).second) unique.push_back(name);
  }
  return unique;
}

TypeNameSet exempt_source_types(const ontology::OntologyStore& ontology, const ontology::RelationshipDecl& declaration,
                                DeclaredCheck check) {
  TypeNameSet exempt;
  const auto entry = declaration.exempt.find(std::string(check_name(check)));
  if (entry == declaration.exempt.end()) return exempt;
  for (const std::string& exempted_class : entry->second) {
    // Widening makes an exemption cover descendants as well. Two exempted classes may share a
    // descendant, which the set keeps once; the names can be moved out because the list is a
    // temporary.
    for (std::string& type : accepted_types(ontology, exempted_class)) exempt.insert(std::move(type));
  }
  return exempt;
}

// Needs the graph to hold an ontology, which is dereferenced for the exemptions. The required
// names and exempt types are worked out once, before the walk, rather than for each edge.
std::expected<std::vector<PropertyFinding>, std::string> edge_property_findings(
    const dir_graph::DirGraph& graph, std::string_view relationship, const ontology::RelationshipDecl& declaration,
    DeclaredCheck check, RuleGuard& guard) {
  const std::vector<std::string> required = unique_required_properties(declaration.required_properties);
  const TypeNameSet exempt = exempt_source_types(*graph.ontology, declaration, check);
  std::vector<PropertyFinding> findings;
  auto walked = walk_edges_of_type(graph, InternedKey::from_name(relationship), guard,
                                   [&](const LiveEdgeEnds& edge) -> EdgeStep {
    const storage::EdgeData* record = graph.backend.edge_weight(edge.edge);
    if (record == nullptr) return true;
    // Any check other than RequiredProperties is handled as PropertyTypes, so callers pass only
    // those two.
    std::vector<std::string> failed = check == DeclaredCheck::RequiredProperties
                                          ? missing_names(*record, required)
                                          : mistyped_names(*record, declaration.property_types);
    if (failed.empty()) return true;
    // The source's type is looked up only for a failing edge and only when some type is exempt. A
    // source without a resolvable type name is not exempted, and an exempted edge is still listed,
    // just flagged.
    const auto source_type = exempt.empty() ? std::nullopt : primary_type_name(graph, edge.source);
    const bool exempted = source_type && exempt.contains(*source_type);
    findings.push_back(PropertyFinding{std::move(failed), edge.source, edge.target, exempted});
    // Reports the size after every addition, so the guard can end the scan while the list is
    // growing instead of after the walk.
    if (auto kept = guard.grown_to(findings.size()); !kept) return std::unexpected(std::move(kept.error()));
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return findings;
}

std::expected<std::vector<NodePair>, std::string> scan_endpoint_mismatch(const dir_graph::DirGraph& graph,
                                                                         std::string_view relationship,
                                                                         std::span<const std::string> accepted,
                                                                         EndpointSide side, RuleGuard& guard) {
  std::vector<NodePair> pairs;
  auto walked = walk_edges_of_type(graph, InternedKey::from_name(relationship), guard,
                                   [&](const LiveEdgeEnds& edge) -> EdgeStep {
    const std::uint32_t tested = side == EndpointSide::Source ? edge.source : edge.target;
    const std::optional<InternedKey> type_key = graph.backend.node_type_of(tested);
    // A missing node is skipped, but a node whose type key has no name in the interner goes on to
    // be flagged, since it can match none of `accepted`.
    if (!type_key) return true;
    const std::optional<std::string_view> type = graph.interner.try_resolve(*type_key);
    if (type && std::find(accepted.begin(), accepted.end(), *type) != accepted.end()) return true;
    // One pair per edge, whichever side was tested: two parallel edges between the same
    // mismatching nodes give two equal pairs.
    pairs.emplace_back(edge.source, edge.target);
    if (auto kept = guard.grown_to(pairs.size()); !kept) return std::unexpected(std::move(kept.error()));
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return pairs;
}

// Cheap when a matching edge comes early in storage order; when there is none, it walks and ticks
// every live edge before answering false.
std::expected<bool, std::string> edge_type_exists(const dir_graph::DirGraph& graph, std::string_view relationship,
                                                  RuleGuard& guard) {
  bool found = false;
  auto walked = walk_edges_of_type(graph, InternedKey::from_name(relationship), guard, [&](const LiveEdgeEnds&) {
    found = true;
    return EdgeStep(false);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return found;
}

std::vector<ResultRow> endpoint_rows(std::span<const NodePair> pairs, std::string_view source_name,
                                     std::string_view target_name) {
  std::vector<ResultRow> rows;
  rows.reserve(pairs.size());
  for (const auto& [source, target] : pairs) {
    ResultRow row;
    row.nodes.insert(source_name, source);
    row.nodes.insert(target_name, target);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Texts only; integer parameters such as the cardinality bounds are added to the result afterwards
// by the caller.
CallParams string_params(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  CallParams params;
  for (const auto& [name, text] : pairs) params.insert(name, Value::string(text));
  return params;
}

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
