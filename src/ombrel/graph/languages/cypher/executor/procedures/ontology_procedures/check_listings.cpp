/*
 * Runs the three listing procedures and shapes what they find into result rows.
 * execute_ontology_audit reads the mode, leaves the checking to audit_lines and writes one row per
 * line. The two violation procedures walk the declarations themselves and collect rows through
 * list_node_findings and list_edge_findings, which share bind_failures and add to one vector under
 * one guard. Parameters are judged before the ontology is looked at, and the first error discards
 * the rows gathered so far.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_listings.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_ontology.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/audit_lines.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/declared_checks.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

using analysis_procedures::bind_value;
using analysis_procedures::column_names;
using analysis_procedures::ColumnNames;
using datatypes::Kind;
using datatypes::Value;
using rule_procedures::RuleGuard;
using rule_procedures::RuleRows;

namespace {

using Yields = std::span<const ast::YieldItem>;

// audit_row fills its cells in this same order and pairs them by index, so a change here needs the
// same change there.
constexpr std::string_view kAuditColumns[] = {"entity_kind", "rule",  "severity", "violations",  "exempted",
                                              "total",       "pct",   "domain_class", "property"};
// The place of a column is its index in list_node_findings: class is 0, and bind_failures writes
// the next three.
constexpr std::string_view kNodeViolationColumns[] = {"class", "check", "property", "properties"};
// The same three shared columns sit at 1 to 3 here, which leaves exempt at index 4.
constexpr std::string_view kEdgeViolationColumns[] = {"relationship", "check", "property", "properties", "exempt"};

// The mode the parameters ask for, checked entry by entry in their written order.
std::expected<AuditMode, std::string> audit_mode(const CallParams& params) {
  // Stays None when there are no entries. Should by occur more than once, each value has to be
  // valid and the last one decides.
  AuditMode mode = AuditMode::None;
  for (const auto& [key, value] : params.entries) {
    if (key != "by") {
      return std::unexpected(fmt::format(
          "CALL ontology_audit(): unknown parameter '{}'. The only accepted parameter is {{by: 'domain_class' | "
          "'property'}}.",
          key));
    }
    // The kind is tested first, so as_string is called only on a String. Unlike in
    // check_config_types, a Null does not stand for an absent key: it ends in the error below, as
    // does a text in other letter case, such as 'Property'.
    const bool text = value.is(Kind::String);
    if (text && value.as_string() == "domain_class") {
      mode = AuditMode::ByDomainClass;
    } else if (text && value.as_string() == "property") {
      mode = AuditMode::ByProperty;
    } else {
      return std::unexpected(
          fmt::format("CALL ontology_audit(): invalid 'by' value '{}'. Valid values: domain_class, property.",
                      text ? std::string(value.as_string()) : datatypes::to_string(value)));
    }
  }
  return mode;
}

// A line that is not split by class or property has no text here, and its cell becomes Null rather
// than an empty string.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value::string(*text) : Value::null(); }

// Value holds integers as Int64, so a count keeps its value only up to the Int64 maximum.
Value count_value(std::uint64_t count) { return Value::int64(static_cast<std::int64_t>(count)); }

ResultRow audit_row(const AuditLine& line, const ColumnNames& names) {
  Value cells[] = {Value::string(line.entity_kind),
                   Value::string(line.rule),
                   Value::string(ontology::enforcement_text(line.severity)),
                   count_value(line.violations),
                   count_value(line.exempted),
                   count_value(line.total),
                   Value::float64(line.pct),
                   text_or_null(line.domain_class),
                   text_or_null(line.property)};
  ResultRow row;
  // Each cell is moved out once, at its own index. names must not be longer than cells; both
  // follow kAuditColumns.
  for (std::size_t column = 0; column < names.size(); ++column) bind_value(row, names[column], std::move(cells[column]));
  return row;
}

// No texts give an empty List, not Null, so the properties column is a List in every row.
Value text_list(const std::vector<std::string>& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(Value::string(text));
  return Value::list(std::move(items));
}

// The shared columns of both violation listings: check, property (the first failed, Null for
// none) and properties, from column `first` of `names` on.
void bind_failures(ResultRow& row, const ColumnNames& names, std::size_t first, DeclaredCheck check,
                   const std::vector<std::string>& failed) {
  // With first = 1 and failed = [age, name], names[1] gets the check's name, names[2] gets age and
  // names[3] gets the whole list.
  bind_value(row, names[first], Value::string(check_name(check)));
  bind_value(row, names[first + 1], failed.empty() ? Value::null() : Value::string(failed.front()));
  bind_value(row, names[first + 2], text_list(failed));
}

// Lists one check of one class. rows is shared by all calls of a procedure run and already holds
// what earlier checks found.
std::expected<void, std::string> list_node_findings(const dir_graph::DirGraph& graph, std::string_view class_name,
                                                    const ontology::ClassDecl& declaration, const ClassCheck& check,
                                                    Yields yields, RuleGuard& guard, std::vector<ResultRow>& rows) {
  const auto found = node_ontology::findings(graph, class_name, declaration, check.check, check.properties, guard);
  if (!found) return std::unexpected(found.error());
  // The names are settled once, ahead of the loop, as they are the same for every finding. Without
  // a value the CALL does not yield node, and no binding is made.
  const std::optional<std::string_view> node_name = yield_alias(yields, "node");
  const ColumnNames names = column_names(yields, kNodeViolationColumns);
  for (const node_ontology::Finding& finding : found->findings) {
    ResultRow row;
    if (node_name) row.nodes.insert(*node_name, finding.node);
    // This is the class whose declaration was checked; the node's own type, held in
    // finding.node_type, is not written.
    bind_value(row, names[0], Value::string(class_name));
    bind_failures(row, names, 1, check.check, finding.properties);
    // The guard adds the row itself, and a refusal goes straight back to the caller, ending the
    // listing.
    if (auto kept = guard.append(rows, std::move(row)); !kept) return kept;
  }
  return {};
}

std::expected<void, std::string> list_edge_findings(const dir_graph::DirGraph& graph, std::string_view relationship,
                                                    const ontology::RelationshipDecl& declaration,
                                                    DeclaredCheck check, Yields yields, RuleGuard& guard,
                                                    std::vector<ResultRow>& rows) {
  const auto found = edge_property_findings(graph, relationship, declaration, check, guard);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string_view> source_name = yield_alias(yields, "source");
  const std::optional<std::string_view> target_name = yield_alias(yields, "target");
  const ColumnNames names = column_names(yields, kEdgeViolationColumns);
  for (const PropertyFinding& finding : *found) {
    ResultRow row;
    // Each end is bound on its own, so a CALL may yield source, target, both or neither.
    if (source_name) row.nodes.insert(*source_name, finding.source);
    if (target_name) row.nodes.insert(*target_name, finding.target);
    bind_value(row, names[0], Value::string(relationship));
    bind_failures(row, names, 1, check, finding.properties);
    // Exempt edges are listed and marked here, whereas the audit leaves them out of its
    // violations; the two numbers differ by the exempt ones.
    bind_value(row, names[4], Value::boolean(finding.exempt));
    if (auto kept = guard.append(rows, std::move(row)); !kept) return kept;
  }
  return {};
}

}  // namespace

RuleRows execute_ontology_audit(const dir_graph::DirGraph& graph, const CallParams& params, Yields yield_items,
                                RuleGuard guard) {
  // The mode comes first, so a wrong parameter is reported even when the ontology declares
  // nothing.
  const auto mode = audit_mode(params);
  if (!mode) return std::unexpected(mode.error());
  const auto lines = audit_lines(graph, *mode, guard);
  if (!lines) return std::unexpected(lines.error());
  // audit_lines worked without the row budget, so this is where it applies, to the lines and not
  // to the rows behind them, and before any result row is built.
  if (auto kept = guard.rows(lines->size()); !kept) return std::unexpected(kept.error());
  const ColumnNames names = column_names(yield_items, kAuditColumns);
  std::vector<ResultRow> rows;
  rows.reserve(lines->size());
  for (const AuditLine& line : *lines) rows.push_back(audit_row(line, names));
  return rows;
}

RuleRows execute_node_property_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                         Yields yield_items, RuleGuard guard) {
  if (!params.entries.empty()) {
    return std::unexpected(
        std::string("CALL node_property_violation takes no parameters \u2014 it reads class declarations."));
  }
  // The shared pointer keeps the declarations alive for as long as the loops refer to them.
  const std::shared_ptr<const ontology::OntologyStore> ontology = graph.ontology;
  if (declares_nothing(*ontology)) return std::unexpected(no_ontology_declared("node_property_violation"));
  std::vector<ResultRow> rows;
  for (const auto& [name, declaration] : ontology->classes) {
    // A node that fails both checks of a class gets two rows, one from each check, and a node
    // examined under several classes can appear under each.
    for (const ClassCheck& check : class_checks(declaration)) {
      if (auto listed = list_node_findings(graph, name, declaration, check, yield_items, guard, rows); !listed) {
        return std::unexpected(listed.error());
      }
    }
  }
  // The guard's append runs only when there is a finding, so this last test also covers a run that
  // flagged nothing.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

RuleRows execute_edge_property_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                         Yields yield_items, RuleGuard guard) {
  if (!params.entries.empty()) {
    return std::unexpected(std::string(
        "CALL edge_property_violation takes no parameters \u2014 it lists the flagged edges of every declaration "
        "carrying required_properties or property_types."));
  }
  const std::shared_ptr<const ontology::OntologyStore> ontology = graph.ontology;
  if (declares_nothing(*ontology)) return std::unexpected(no_ontology_declared("edge_property_violation"));
  std::vector<ResultRow> rows;
  for (const auto& [name, declaration] : ontology->relationships) {
    for (const DeclaredCheck check : declared_checks(declaration)) {
      // Checks on ends, counts or pairs of edges have no failed properties to show, so they are
      // passed over and appear only in the audit.
      if (!is_property_check(check)) continue;
      if (auto listed = list_edge_findings(graph, name, declaration, check, yield_items, guard, rows); !listed) {
        return std::unexpected(listed.error());
      }
    }
  }
  // Tests the final number of rows once more, which also covers an ontology whose relationships
  // have no property checks at all.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
