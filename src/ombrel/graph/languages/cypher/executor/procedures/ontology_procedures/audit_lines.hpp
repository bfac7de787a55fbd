#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// The ontology_audit scorecard: every declared check of the graph's ontology run against its
// data and counted. Only reads the graph, inside the caller's storage query scope.
namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

// How the scorecard splits a check's count into lines.
enum class AuditMode : std::uint8_t {
  None,           // one line per check
  ByDomainClass,  // one line per primary type of the flagged domain-side nodes
  ByProperty,     // one line per declared property of the property checks
};

// The scorecard: the edge lines (relationships in name order, checks in declared_checks order),
// then the node lines (classes in name order, required_properties before property_types).
// Edge-counted totals come from one pass over the live edges, node totals from the type index.
// The checks' rows are only counted, so they run under `guard` without its budget; the
// deadline and cancel flag still stop them. Fails with no_ontology_declared("ontology_audit")
// when there is nothing to check, with a check's message or with a stop text.
[[nodiscard]] std::expected<std::vector<AuditLine>, std::string> audit_lines(const dir_graph::DirGraph& graph,
                                                                             AuditMode mode,
                                                                             const rule_procedures::RuleGuard& guard);

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
