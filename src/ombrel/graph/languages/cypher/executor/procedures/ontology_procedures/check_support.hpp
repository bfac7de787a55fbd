#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// What the ontology checks share: the check names, the records of one check's outcome and of
// one scorecard line, the classes a declared class covers, and the per-edge findings and scans
// behind the relationship checks. The scans only read the graph, inside the caller's storage
// query scope, walk every live edge once in storage order and stop when the guard says so.
namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

// The checks a relationship declaration can enrol, in their fixed order; a class declaration
// has RequiredProperties and PropertyTypes.
enum class DeclaredCheck : std::uint8_t {
  Domain,
  Range,
  Required,
  RequiredProperties,
  PropertyTypes,
  Cardinality,
  Inverse,
  Symmetric,
  Transitive,
};
// The checks' names, in the order of DeclaredCheck: what rule texts, enforcement overrides and
// exemptions key them by.
inline constexpr std::array<std::string_view, 9> kDeclaredCheckNames{
    "domain", "range", "required", "required_properties", "property_types",
    "cardinality", "inverse", "symmetric", "transitive"};
inline std::string_view check_name(DeclaredCheck check) { return kDeclaredCheckNames[static_cast<std::size_t>(check)]; }

// The result of one declared check: three lists of equal length, in row order.
struct CheckOutcome {
  std::vector<ResultRow> rows;                      // the flagged rows
  std::vector<bool> exempt;                         // per row: an exemption excuses it
  std::vector<std::vector<std::string>> properties;  // per row: the failed property names

  // `rows` with no exemption and no failed property names.
  static CheckOutcome plain(std::vector<ResultRow> rows);
};

// One line of the ontology_audit scorecard; the fields in the order of its columns.
struct AuditLine {
  std::string entity_kind;  // "node" or "edge"
  std::string rule;         // "{declaration}.{check}"
  ontology::Enforcement severity = ontology::Enforcement::Advisory;
  std::uint64_t violations = 0;
  std::uint64_t exempted = 0;
  std::uint64_t total = 0;
  double pct = 0.0;
  std::optional<std::string> domain_class;
  std::optional<std::string> property;
};

// What one scorecard line counts: its violations among `total`, and its partition, if any.
struct LineTally {
  std::uint64_t violations = 0;
  std::uint64_t total = 0;
  std::optional<std::string> domain_class;
  std::optional<std::string> property;
};

// violations / total as a percentage with one decimal (halves away from zero); 0 for total 0.
double audit_pct(std::uint64_t violations, std::uint64_t total);
// The line of check `check` of class `class_name`: entity kind "node", exempted 0.
AuditLine class_audit_line(std::string_view class_name, DeclaredCheck check, const ontology::ClassDecl& declaration,
                           LineTally tally);
// The line of check `check` of `relationship`: entity kind "edge", exempted the number of
// `outcome`'s rows flagged exempt (the whole check's, whatever the line's partition).
AuditLine relationship_audit_line(std::string_view relationship, DeclaredCheck check,
                                  const ontology::RelationshipDecl& declaration, const CheckOutcome& outcome,
                                  LineTally tally);

// The name of `node`'s primary type, borrowed from the graph's interner; none for a missing node
// or a key the interner lacks.
std::optional<std::string_view> primary_type_name(const dir_graph::DirGraph& graph, std::uint32_t node);

// The node types a class covers: the class itself, then every declared class that has it among
// its is_a ancestors, in class-name order. An undeclared class covers only itself.
std::vector<std::string> accepted_types(const ontology::OntologyStore& ontology, std::string_view class_name);
// `names` without their later repeats, first occurrences in order.
std::vector<std::string> unique_required_properties(std::span<const std::string> names);

// Node type names, sorted, each once; looked up with a text.
using TypeNameSet = std::set<std::string, std::less<>>;
// The node types whose edges the declaration exempts from `check`: the accepted types of every
// class of its exempt entry for the check's name; empty without one.
TypeNameSet exempt_source_types(const ontology::OntologyStore& ontology, const ontology::RelationshipDecl& declaration,
                                DeclaredCheck check);

// One edge failing a relationship's property contract.
struct PropertyFinding {
  std::vector<std::string> properties;  // the failed names, in check order
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  bool exempt = false;  // the source's primary type is exempted for this check
};
// The live edges of type `relationship`, in storage order, that fail `check`
// (RequiredProperties: a name of the declaration's required list absent or Null;
// PropertyTypes: a declared property whose non-Null value does not match its type text).
// Exemptions come from the graph's ontology. Fails only with the guard's stop texts.
[[nodiscard]] std::expected<std::vector<PropertyFinding>, std::string> edge_property_findings(
    const dir_graph::DirGraph& graph, std::string_view relationship, const ontology::RelationshipDecl& declaration,
    DeclaredCheck check, rule_procedures::RuleGuard& guard);

// An edge's (source, target) node indices.
using NodePair = std::pair<std::uint32_t, std::uint32_t>;
// Which end of an edge a scan tests.
enum class EndpointSide : std::uint8_t { Source, Target };
// The (source, target) pairs, in storage order, of the live edges of type `relationship` whose
// node on `side` has a primary type named none of `accepted` (exact names); an edge without a
// node on that side is skipped. Fails only with the guard's stop texts.
[[nodiscard]] std::expected<std::vector<NodePair>, std::string> scan_endpoint_mismatch(
    const dir_graph::DirGraph& graph, std::string_view relationship, std::span<const std::string> accepted,
    EndpointSide side, rule_procedures::RuleGuard& guard);
// Whether the graph holds a live edge of type `relationship`; stops at the first. Fails only
// with the guard's stop texts.
[[nodiscard]] std::expected<bool, std::string> edge_type_exists(const dir_graph::DirGraph& graph,
                                                                std::string_view relationship,
                                                                rule_procedures::RuleGuard& guard);

// One row per pair, in order, binding the source under `source_name`, then the target under
// `target_name`.
std::vector<ResultRow> endpoint_rows(std::span<const NodePair> pairs, std::string_view source_name,
                                     std::string_view target_name);
// A rule runner's parameters: each name bound to its text as a String.
CallParams string_params(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
