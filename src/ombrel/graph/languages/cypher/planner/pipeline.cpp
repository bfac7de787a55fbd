/*
 * Runs the planner's rewrite passes over one query by walking a constant table from front to back,
 * so table order decides which earlier results a pass can build on. optimize_with_disabled gives
 * each pass the same context and lets it rewrite the query in place; the table's names serve both
 * to disable entries and to report them under EXPLAIN. mark_lazy_eligibility is a separate step
 * that the run does not call: it inspects a clause list and flags its RETURN. The two name sets
 * are built on first use and only read afterwards.
 */
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/planner/annotations.hpp"
#include "ombrel/graph/languages/cypher/planner/cost_model.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/count.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/spatial.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/topk.hpp"
#include "ombrel/graph/languages/cypher/planner/index_selection.hpp"
#include "ombrel/graph/languages/cypher/planner/join_order.hpp"
#include "ombrel/graph/languages/cypher/planner/narrowing.hpp"
#include "ombrel/graph/languages/cypher/planner/nested_queries.hpp"
#include "ombrel/graph/languages/cypher/planner/node_anchor.hpp"
#include "ombrel/graph/languages/cypher/planner/rel_predicate_pushdown.hpp"
#include "ombrel/graph/languages/cypher/planner/shared_node_joins.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"
#include "ombrel/graph/languages/cypher/planner/with_boundary.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

// A pass sees the query as the entries above it left it, so moving an entry changes what it can
// match. The WHERE push runs before and after fold_or_to_in, and the suffixes .1 and .2 let each
// run be disabled or reported by itself. The array size must equal the number of entries: a larger
// size would still compile but leave trailing entries with a null run pointer for the loop to
// call.
constexpr std::array<PassEntry, 41> kPassTable = {{
    {"optimize_nested_queries", &pass_optimize_nested_queries},
    {"lower_fixed_var_length_hops", &pass_lower_fixed_var_length_hops},
    {"rewrite_count_bound_var_to_star", &pass_rewrite_count_bound_var_to_star},
    {"hoist_with_where", &pass_hoist_with_where},
    {"push_where_into_match.1", &pass_push_where_into_match},
    {"fold_or_to_in", &pass_fold_or_to_in},
    {"push_where_into_match.2", &pass_push_where_into_match},
    {"anchor_element_id", &pass_anchor_element_id},
    {"extract_pushable_rel_predicates", &pass_extract_pushable_rel_predicates},
    {"fold_pass_through_with", &pass_fold_pass_through_with},
    {"fold_aliasing_with", &pass_fold_aliasing_with},
    {"hoist_terminal_return_over_with_top_k", &pass_hoist_terminal_return_over_with_top_k},
    {"narrow_unwind_source", &pass_narrow_unwind_source},
    {"join_patterns_on_shared_nodes", &pass_join_patterns_on_shared_nodes},
    {"desugar_multi_match_return_aggregate", &pass_desugar_multi_match_return_aggregate},
    {"fuse_spatial_join", &pass_fuse_spatial_join},
    {"reorder_match_clauses", &pass_reorder_match_clauses},
    {"reorder_cyclic_pattern_edges", &pass_reorder_cyclic_pattern_edges},
    {"optimize_pattern_start_node", &pass_optimize_pattern_start_node},
    {"reorder_match_patterns", &pass_reorder_match_patterns},
    {"widen_limit_over_skip", &pass_widen_limit_over_skip},
    {"push_limit_into_match", &pass_push_limit_into_match},
    {"push_limit_into_aggregate", &pass_push_limit_into_aggregate},
    {"push_distinct_into_match", &pass_push_distinct_into_match},
    {"fuse_anchored_edge_count", &pass_fuse_anchored_edge_count},
    {"fuse_count_short_circuits", &pass_fuse_count_short_circuits},
    {"fuse_optional_match_aggregate", &pass_fuse_optional_match_aggregate},
    {"fuse_relationship_bands", &pass_fuse_relationship_bands},
    {"fuse_match_return_aggregate", &pass_fuse_match_return_aggregate},
    {"fuse_path_aggregate", &pass_fuse_path_aggregate},
    {"fuse_match_with_aggregate", &pass_fuse_match_with_aggregate},
    {"fuse_match_with_aggregate_top_k", &pass_fuse_match_with_aggregate_top_k},
    {"fuse_node_scan_aggregate", &pass_fuse_node_scan_aggregate},
    {"fuse_node_scan_top_k", &pass_fuse_node_scan_top_k},
    {"fuse_vector_score_order_limit", &pass_fuse_vector_score_order_limit},
    {"fuse_text_bm25_order_limit", &pass_fuse_text_bm25_order_limit},
    {"fuse_order_by_top_k", &pass_fuse_order_by_top_k},
    {"reorder_predicates_by_cost", &pass_reorder_predicates_by_cost},
    {"mark_fast_var_length_paths", &pass_mark_fast_var_length_paths},
    {"mark_disjoint_fixed_trails", &pass_mark_disjoint_fixed_trails},
    {"mark_skip_target_type_check", &pass_mark_skip_target_type_check},
}};

// The set is keyed by std::string, so a lookup has to build one; the empty check spares that when
// nothing is disabled. Names match exactly: push_where_into_match without its suffix disables
// neither run.
bool is_disabled(const DisabledPasses& disabled, std::string_view name) {
  return !disabled.empty() && disabled.contains(std::string(name));
}

// The first MATCH or OPTIONAL MATCH form, or nullptr for any other clause.
const ast::MatchClause* as_match(const ast::Clause& clause) {
  // OptionalMatchClause is an alternative of its own in the variant, so the first get_if misses it
  // and it must be asked for separately.
  if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) return match;
  return std::get_if<ast::OptionalMatchClause>(&clause.form);
}

bool is_limit_or_skip(const ast::Clause& clause) {
  return std::holds_alternative<ast::SkipClause>(clause.form) || std::holds_alternative<ast::LimitClause>(clause.form);
}

// Looks at the expression alone, so n.name AS x passes while a bare n, a literal or a function
// call does not.
bool is_property_access(const ast::ReturnItem& item) {
  return std::holds_alternative<ast::Expression::PropertyAccess>(item.expression.kind);
}

// The RETURN of a clause list of only plain MATCH, SKIP, LIMIT and one RETURN followed by
// nothing but SKIP and LIMIT; nullptr for any other list.
ast::ReturnClause* sole_trailing_return(std::vector<ast::Clause>& clauses) {
  ast::ReturnClause* found = nullptr;
  for (ast::Clause& clause : clauses) {
    // Tested before the check on found, which is what lets SKIP and LIMIT follow the RETURN while
    // any other later clause gives nullptr.
    if (is_limit_or_skip(clause)) continue;
    if (found != nullptr) return nullptr;
    if (const ast::MatchClause* match = as_match(clause)) {
      // This covers the WHERE stored inside the MATCH; a WHERE standing as its own clause fails
      // the get_if below and gives nullptr too.
      if (match->where_clause.has_value()) return nullptr;
      continue;
    }
    found = std::get_if<ast::ReturnClause>(&clause.form);
    if (found == nullptr) return nullptr;
  }
  // Still nullptr when the list is empty or never reaches a RETURN.
  return found;
}

}  // namespace

std::span<const PassEntry> pass_table() { return kPassTable; }

void optimize_with_disabled(ast::CypherQuery& query, const dir_graph::DirGraph& graph, const QueryParams& params,
                            const DisabledPasses& disabled) {
  query.optimizer_tags.clear();
  const PlannerContext context{graph, params, disabled};
  for (const PassEntry& entry : kPassTable) {
    if (is_disabled(disabled, entry.name)) continue;
    // Rendering the clause list twice per pass is paid for only under EXPLAIN.
    if (!query.explain) {
      entry.run(query, context);
      continue;
    }
    const std::string before = ast::debug_string(query.clauses);
    entry.run(query, context);
    // Change is judged by the rendered clauses, so an effect that debug_string does not show earns
    // no tag. Each entry is compared with the state just before it, so two entries that undo each
    // other are both tagged.
    if (ast::debug_string(query.clauses) != before) query.optimizer_tags.emplace_back(entry.name);
  }
}

void mark_lazy_eligibility(std::vector<ast::Clause>& clauses) {
  ast::ReturnClause* ret = sole_trailing_return(clauses);
  if (ret == nullptr || ret->distinct || ret->having.has_value()) return;
  // One item of another kind disqualifies the RETURN: n.name, n.age is marked, but n.name,
  // count(n) is not.
  if (!std::ranges::all_of(ret->items, is_property_access)) return;
  ret->lazy_eligible = true;
}

// Initialised once on the first call, which the language makes thread-safe, so callers can hold
// the reference without a lock.
const DisabledPasses& empty_disabled_set() {
  static const DisabledPasses kEmpty;
  return kEmpty;
}

// These strings must equal the table's names letter for letter, because an unknown name disables
// nothing; renaming a table entry means renaming it here. The spatial, vector, text and plain
// ORDER BY fusions are not listed and still run when this set is the disabled one.
const DisabledPasses& seed_ignoring_fusion_passes() {
  static const DisabledPasses kPasses = {"fuse_anchored_edge_count",      "fuse_count_short_circuits",
                                         "fuse_optional_match_aggregate", "fuse_relationship_bands",
                                         "fuse_match_return_aggregate",   "fuse_path_aggregate",
                                         "fuse_match_with_aggregate",     "fuse_match_with_aggregate_top_k",
                                         "fuse_node_scan_aggregate",      "fuse_node_scan_top_k"};
  return kPasses;
}

}  // namespace ombrel::graph::languages::cypher::planner
