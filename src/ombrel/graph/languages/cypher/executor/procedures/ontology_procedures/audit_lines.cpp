/*
 * Runs every declared check and turns the flagged rows into counted lines, relationships first and
 * classes after them. For a relationship, check_rows yields rows that edge_tallies counts; for a
 * class, node_ontology::findings yields findings that node_tallies counts. Both sides split their
 * counts with tallies_by_class and tallies_by_property, whose input is borrowed from the outcome
 * and must outlive the call. One guard without a budget is passed by reference through the edge
 * walk and all the checks. The first error ends the audit, and the lines gathered so far are
 * dropped.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/audit_lines.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_ontology.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/declared_checks.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

using rule_procedures::RuleGuard;
using storage::InternedKey;

namespace {

using Lines = std::vector<AuditLine>;
// Flagged rows per partition key; the absent key (no node, or a node gone) sorts first.
using ClassCounts = std::map<std::optional<std::string>, std::uint64_t>;
// The properties each counted row or finding fails, borrowed from its outcome.
using FailedLists = std::vector<const std::vector<std::string>*>;
using EdgeCounts = std::unordered_map<InternedKey, std::uint64_t, storage::InternedKeyHash>;

// The node columns of the rule behind each check, unaliased, as check_rows is asked for them.
std::vector<ast::YieldItem> audit_yields(DeclaredCheck check) {
  // The first column of each list is the one edge_tallies reads to find the node it groups by, so
  // the order within a list matters.
  const auto items = [](std::initializer_list<const char*> columns) {
    std::vector<ast::YieldItem> yields;
    for (const char* column : columns) yields.push_back(ast::YieldItem{column, std::nullopt});
    return yields;
  };
  // The node checks ask for one node, the pair and chain checks for the nodes they compare, and
  // the checks not named here, RequiredProperties among them, for the two ends of an edge.
  switch (check) {
    case DeclaredCheck::Required: return items({"node"});
    case DeclaredCheck::Cardinality: return items({"node", "count"});
    case DeclaredCheck::Inverse:
    case DeclaredCheck::Symmetric: return items({"a", "b"});
    case DeclaredCheck::Transitive: return items({"a", "b", "c"});
    default: return items({"source", "target"});
  }
}

// The edges of every declared relationship type, counted in one walk of the live edges. Tests
// the stop conditions before the walk, so that a graph without edges stops too.
std::expected<EdgeCounts, std::string> count_edges(const dir_graph::DirGraph& graph,
                                                   const ontology::OntologyStore& ontology, RuleGuard& guard) {
  EdgeCounts counts;
  // Every declared type starts at zero. That lets relationship_lines use at() for a type without
  // edges, and lets the walk pass over an undeclared type when find misses.
  for (const auto& [name, declaration] : ontology.relationships) counts.emplace(InternedKey::from_name(name), 0);
  std::expected<void, std::string> walked = guard.tick();
  if (!walked) return std::unexpected(std::move(walked.error()));
  storage::backend::walk_live_edge_ends(graph.backend, [&](const storage::backend::LiveEdgeEnds& edge) {
    // The callback can only return a bool, so the guard's error is kept in walked and read after
    // the walk.
    if (walked = guard.tick(); !walked) return false;
    const auto counted = counts.find(edge.conn_type);
    if (counted != counts.end()) ++counted->second;
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return counts;
}

// The nodes of the accepted types of `class_name` in the type index.
std::uint64_t class_node_count(const dir_graph::DirGraph& graph, const ontology::OntologyStore& ontology,
                               const std::optional<std::string>& class_name) {
  // A declaration that names no domain has no nodes to count, so its node checks get a total of 0.
  if (!class_name) return 0;
  std::uint64_t count = 0;
  // The sizes add up over the types: accepted types with 3 and 4 nodes give 7, and a type the
  // index does not hold adds nothing.
  for (const std::string& type : accepted_types(ontology, *class_name)) {
    if (const auto nodes = graph.type_indices.get(type)) count += nodes->size();
  }
  return count;
}

// With nothing flagged there is still one tally of zero, so the check keeps its line. The total is
// that of the whole check and is repeated in each tally, not split by class: counts of Company 1
// and Person 2 with a total of 10 give 1 of 10, then 2 of 10.
std::vector<LineTally> tallies_by_class(const ClassCounts& counts, std::uint64_t total) {
  if (counts.empty()) return {LineTally{0, total, std::nullopt, std::nullopt}};
  std::vector<LineTally> tallies;
  for (const auto& [key, count] : counts) tallies.push_back(LineTally{count, total, key, std::nullopt});
  return tallies;
}

// One tally per declared property, in the given order, zero counts included; a row failing
// several properties counts under each.
std::vector<LineTally> tallies_by_property(std::span<const std::string> declared, const FailedLists& failed,
                                           std::uint64_t total) {
  // The keys borrow their text from the failed lists, which outlive this map.
  std::unordered_map<std::string_view, std::uint64_t> counts;
  for (const std::vector<std::string>* properties : failed) {
    for (const std::string& property : *properties) ++counts[property];
  }
  std::vector<LineTally> tallies;
  // Walking the declared names rather than the counts keeps their order and brings out the zero
  // counts. With a and b declared and two rows failing [a] and [a, b], the tallies are a 2 and b
  // 1, though only two rows were flagged.
  for (const std::string& property : declared) {
    const auto counted = counts.find(property);
    tallies.push_back(LineTally{counted == counts.end() ? 0 : counted->second, total, std::nullopt, property});
  }
  return tallies;
}

// edge_tallies calls this only for property checks, so any check other than RequiredProperties is
// taken to be about the property types.
std::vector<std::string> edge_property_names(const ontology::RelationshipDecl& declaration, DeclaredCheck check) {
  if (check == DeclaredCheck::RequiredProperties) return unique_required_properties(declaration.required_properties);
  std::vector<std::string> names;
  for (const auto& [name, type] : declaration.property_types) names.push_back(name);
  return names;
}

// The tallies of one relationship check: its unexempted rows, split as the mode asks.
std::vector<LineTally> edge_tallies(const dir_graph::DirGraph& graph, const ontology::RelationshipDecl& declaration,
                                    DeclaredCheck check, const CheckOutcome& outcome, std::uint64_t total,
                                    AuditMode mode) {
  // The name must be copied, since the vector it comes from is gone at the end of this statement.
  const std::string first_column = audit_yields(check).front().name;
  ClassCounts by_class;
  FailedLists failed;
  std::uint64_t violations = 0;
  for (std::size_t row = 0; row < outcome.rows.size(); ++row) {
    // exempt and properties run parallel to rows, so one index serves all three. An exempt row
    // enters no tally in any mode.
    if (outcome.exempt[row]) continue;
    ++violations;
    failed.push_back(&outcome.properties[row]);
    if (mode != AuditMode::ByDomainClass) continue;
    // A row without this binding and a node without a type name both count under the absent key,
    // so the class counts still add up to all unexempted rows.
    const std::uint32_t* node = outcome.rows[row].nodes.get(first_column);
    const auto type = node == nullptr ? std::nullopt : primary_type_name(graph, *node);
    ++by_class[type ? std::optional<std::string>(*type) : std::nullopt];
  }
  if (mode == AuditMode::ByDomainClass) return tallies_by_class(by_class, total);
  // Checks that are not about properties cannot be split this way; in ByProperty mode they fall
  // through to the single tally below.
  if (mode == AuditMode::ByProperty && is_property_check(check)) {
    return tallies_by_property(edge_property_names(declaration, check), failed, total);
  }
  return {LineTally{violations, total, std::nullopt, std::nullopt}};
}

std::expected<Lines, std::string> relationship_lines(const dir_graph::DirGraph& graph, std::string_view name,
                                                     const ontology::RelationshipDecl& declaration,
                                                     const EdgeCounts& edge_counts, AuditMode mode,
                                                     RuleGuard& guard) {
  Lines lines;
  // at() throws for an unknown key, which cannot happen here as count_edges entered every declared
  // name from the same ontology.
  const std::uint64_t edges = edge_counts.at(InternedKey::from_name(name));
  for (const DeclaredCheck check : declared_checks(declaration)) {
    const auto outcome = check_rows(graph, name, declaration, check, audit_yields(check), guard);
    if (!outcome) return std::unexpected(outcome.error());
    // These two checks judge nodes of the domain class, the others judge edges, and the total has
    // to count the same things as the violations. With 50 domain nodes and 200 edges, Cardinality
    // is measured against 50 and Inverse against 200.
    const bool counts_nodes = check == DeclaredCheck::Required || check == DeclaredCheck::Cardinality;
    const std::uint64_t total = counts_nodes ? class_node_count(graph, *graph.ontology, declaration.domain) : edges;
    for (LineTally& tally : edge_tallies(graph, declaration, check, *outcome, total, mode)) {
      lines.push_back(relationship_audit_line(name, check, declaration, *outcome, std::move(tally)));
    }
  }
  return lines;
}

// Every finding counts, as there is no exemption on this side, and the total is the number of
// nodes that findings examined.
std::vector<LineTally> node_tallies(const node_ontology::NodeFindings& found, std::span<const std::string> properties,
                                    AuditMode mode) {
  if (mode == AuditMode::None) return {LineTally{found.findings.size(), found.examined, std::nullopt, std::nullopt}};
  if (mode == AuditMode::ByDomainClass) {
    ClassCounts by_class;
    for (const node_ontology::Finding& finding : found.findings) ++by_class[finding.node_type];
    return tallies_by_class(by_class, found.examined);
  }
  // The lines of one check come out by property name whatever the order in the declaration. The
  // span is read-only, so a copy is sorted.
  std::vector<std::string> sorted(properties.begin(), properties.end());
  std::sort(sorted.begin(), sorted.end());
  FailedLists failed;
  for (const node_ontology::Finding& finding : found.findings) failed.push_back(&finding.properties);
  return tallies_by_property(sorted, failed, found.examined);
}

std::expected<Lines, std::string> class_lines(const dir_graph::DirGraph& graph, std::string_view name,
                                              const ontology::ClassDecl& declaration, AuditMode mode,
                                              RuleGuard& guard) {
  Lines lines;
  for (const ClassCheck& check : class_checks(declaration)) {
    // The same property list goes to the search and to the tallies, so in ByProperty mode a
    // property that no node fails still gets its zero line.
    const auto found = node_ontology::findings(graph, name, declaration, check.check, check.properties, guard);
    if (!found) return std::unexpected(found.error());
    for (LineTally& tally : node_tallies(*found, check.properties, mode)) {
      lines.push_back(class_audit_line(name, check.check, declaration, std::move(tally)));
    }
  }
  return lines;
}

// Takes the second list by value, so that callers can move it in and its lines are moved, not
// copied.
void append(Lines& lines, Lines more) { std::move(more.begin(), more.end(), std::back_inserter(lines)); }

}  // namespace

std::expected<std::vector<AuditLine>, std::string> audit_lines(const dir_graph::DirGraph& graph, AuditMode mode,
                                                               const RuleGuard& guard) {
  // Holding a share of the ontology keeps it alive while the loops below use references to its
  // names and declarations.
  const std::shared_ptr<const ontology::OntologyStore> ontology = graph.ontology;
  if (declares_nothing(*ontology)) return std::unexpected(no_ontology_declared("ontology_audit"));
  // The rows counted here are not returned to the caller; execute_ontology_audit tests the number
  // of lines against its own guard afterwards.
  RuleGuard counting = guard.without_budget();
  // Counted once ahead of the loop, so the cost is one walk of the edges however many
  // relationships are declared.
  const auto edge_counts = count_edges(graph, *ontology, counting);
  if (!edge_counts) return std::unexpected(edge_counts.error());
  Lines lines;
  for (const auto& [name, declaration] : ontology->relationships) {
    auto more = relationship_lines(graph, name, declaration, *edge_counts, mode, counting);
    if (!more) return std::unexpected(std::move(more.error()));
    append(lines, std::move(*more));
  }
  for (const auto& [name, declaration] : ontology->classes) {
    auto more = class_lines(graph, name, declaration, mode, counting);
    if (!more) return std::unexpected(std::move(more.error()));
    append(lines, std::move(*more));
  }
  return lines;
}

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
