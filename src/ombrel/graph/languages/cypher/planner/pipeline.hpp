#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// The planner's spine: the fixed table of rewrite passes, the run over it and the marking of
// a lazily projectable RETURN. Several threads may plan different queries at once; the only
// shared state is the two read-only name sets below.
namespace ombrel::graph::languages::cypher::planner {

struct PassEntry {
  std::string_view name;
  Pass run;
};

// The 38 passes in execution order; every name is unique.
std::span<const PassEntry> pass_table();

// Runs every table entry whose name is not in `disabled`, in table order. Under EXPLAIN the
// names of the entries that changed the clause list are recorded in `optimizer_tags`, which
// every run empties first. Never fails.
void optimize_with_disabled(ast::CypherQuery& query, const dir_graph::DirGraph& graph, const QueryParams& params,
                            const DisabledPasses& disabled);

// Sets `lazy_eligible` on the one RETURN of a plain read: MATCH clauses without an attached
// WHERE, the RETURN of property accesses (aliases allowed, no DISTINCT or HAVING), then only
// SKIP and LIMIT. Any other shape is left unmarked.
void mark_lazy_eligibility(std::vector<ast::Clause>& clauses);

// The empty set used when a caller gives no disabled passes. Lives until the process ends.
const DisabledPasses& empty_disabled_set();

// The eight fusion passes that build fused scans and counts without regard to variables bound
// before the pattern. Lives until the process ends.
const DisabledPasses& seed_ignoring_fusion_passes();

}  // namespace ombrel::graph::languages::cypher::planner
