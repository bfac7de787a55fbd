/*
 * Sends the queries held inside a query's clauses through the optimizer, each as a query of its
 * own and changed in place. UNION parts keep the disabled passes of the context, while a CALL body
 * may add to them.
 */
#include "ombrel/graph/languages/cypher/planner/nested_queries.hpp"

#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/node_anchor.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

// Nested queries nest as deep as the parser allows; each level continues on a fresh stack
// segment when the thread's stack runs low.
void optimize_nested(ast::CypherQuery& query, const PlannerContext& context, const DisabledPasses& disabled) {
  auto run = [&] { optimize_with_disabled(query, context.graph, context.params, disabled); };
  // A false result leaves the work undone, so it runs on the current stack instead.
  if (!common::call_with_stack(run)) run();
}

void optimize_body(ast::CallSubquery& call, const PlannerContext& context) {
  if (import_pattern_anchors(call.body->clauses, call.import).empty()) {
    optimize_nested(*call.body, context, context.disabled);
    return;
  }
  // Works on a copy: passes the context already disables stay disabled, and the additions do not
  // reach sibling clauses.
  DisabledPasses disabled = context.disabled;
  disabled.insert(seed_ignoring_fusion_passes().begin(), seed_ignoring_fusion_passes().end());
  optimize_nested(*call.body, context, disabled);
}

}  // namespace

void pass_optimize_nested_queries(ast::CypherQuery& query, const PlannerContext& context) {
  for (ast::Clause& clause : query.clauses) {
    if (auto* union_clause = std::get_if<ast::UnionClause>(&clause.form)) {
      optimize_nested(*union_clause->query, context, context.disabled);
    } else if (auto* call = std::get_if<ast::CallSubquery>(&clause.form)) {
      optimize_body(*call, context);
    }
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
