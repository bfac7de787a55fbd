#pragma once
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Aggregate fusion: a MATCH (or OPTIONAL MATCH) and the RETURN or WITH that counts over it
// become one clause the executor answers by counting while it matches, without building the
// matched rows. Each pass reads only the top-level clause list.
namespace ombrel::graph::languages::cypher::planner {

// MATCH of one short chain, then a RETURN grouping by one end node and counting the other end,
// the first relationship or the rows: FusedMatchReturnAggregate. A following ORDER BY on the
// counted column and a literal LIMIT become its top-k request.
void pass_fuse_match_return_aggregate(ast::CypherQuery& query, const PlannerContext& context);

// MATCH of one path of two to four plain hops (node variables may repeat; only the group end
// tests properties), an optional WHERE of `a <> b` node tests joined by AND, then a RETURN
// grouping by an end node (the node or its properties) with count(*) and count([DISTINCT] v)
// of node variables: FusedPathAggregate. An ORDER BY and a LIMIT stay after it.
void pass_fuse_path_aggregate(ast::CypherQuery& query, const PlannerContext& context);

// MATCH of one directed relationship of one type, then a RETURN of counts of every match and
// one CASE over that relationship alone whose results are literals of one kind or Null:
// FusedMatchReturnAggregate with bands, counting each relationship into its band.
void pass_fuse_relationship_bands(ast::CypherQuery& query, const PlannerContext& context);

// MATCH, MATCH, RETURN with aliased aggregates grouped by one variable: the aggregation moves
// into a WITH (grouping keys under "__dgr_grp_{position}") and a RETURN renames them back.
void pass_desugar_multi_match_return_aggregate(ast::CypherQuery& query, const PlannerContext& context);

// MATCH, MATCH joined on one node, then a counting WITH; or one MATCH and a counting WITH:
// FusedMatchWithAggregate.
void pass_fuse_match_with_aggregate(ast::CypherQuery& query, const PlannerContext& context);

// An OPTIONAL MATCH followed by a WITH or RETURN that only counts what the optional pattern
// binds: FusedOptionalMatchAggregate.
void pass_fuse_optional_match_aggregate(ast::CypherQuery& query, const PlannerContext& context);

// MATCH of one node, an optional WHERE, and a RETURN of simple aggregates:
// FusedNodeScanAggregate.
void pass_fuse_node_scan_aggregate(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner::fusion::aggregate {

using NameSet = std::unordered_set<std::string>;

// What a count item of a fused chain counts.
enum class Counted { Rows, Relationship, OtherEnd, DistinctOtherEnd };

// The judgement of an aggregate item of a fused chain: a call named "count" whose first
// argument is `*` or `relationship` (both without DISTINCT), or `other_end` (DISTINCT
// allowed); none for anything else. Absent names match nothing.
std::optional<Counted> judge_chain_count(const ast::Expression& expr, const std::optional<std::string>& relationship,
                                         const std::optional<std::string>& other_end);
// judge_chain_count over every aggregate item of a projection: whether one counts the other
// end with DISTINCT; none when an aggregate item is no such count, or no item aggregates.
std::optional<bool> judge_chain_counts(std::span<const ast::ReturnItem> items,
                                       const std::optional<std::string>& relationship,
                                       const std::optional<std::string>& other_end);

// False when `expr` calls an aggregate other than count anywhere in its value parts.
bool aggregates_only_count(const ast::Expression& expr);

// True when `expr` reads a name of `names` (as a variable or a property's variable) outside
// count arguments, looking through calls, arithmetic, concatenation and negation only.
bool expression_touches_vars(const ast::Expression& expr, const NameSet& names);

// True when every count in `expr` (through arithmetic, concatenation, negation and the
// arguments of other calls) is a plain count of `*` or of a name of `names`, and no other
// aggregate is called.
bool count_args_local_to_opt(const ast::Expression& expr, const NameSet& names);

// True when, through AND, the predicate holds an equality or IN test on a property "id": a
// WHERE the id anchoring serves better than a scan.
bool where_is_id_anchorable(const ast::Predicate& predicate);

// The two-MATCH form of pass fuse_match_with_aggregate on the first three clauses; false,
// changing nothing, when they do not qualify.
bool try_fuse_two_match_with_aggregate(std::vector<ast::Clause>& clauses);

}  // namespace ombrel::graph::languages::cypher::planner::fusion::aggregate
