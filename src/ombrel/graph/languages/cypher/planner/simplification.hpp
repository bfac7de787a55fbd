#pragma once
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// The variable walkers shared by the rewrite passes, the scope check and the executor, and
// the folding of OR chains of equalities into IN lists. None of them fails.
namespace ombrel::graph::languages::cypher::planner {

// Variable names; walkers only add to it.
using NameSet = std::unordered_set<std::string>;

// The walkers over-approximate: a name bound inside a comprehension, a quantifier or a reduce
// is reported too, so a rewrite asking whether a part mentions a variable never misses a use.

// Every variable the expression mentions.
void collect_expression_refs(const ast::Expression& expr, NameSet& names);
// Every variable the predicate mentions.
void collect_predicate_refs(const ast::Predicate& predicate, NameSet& names);
// The variables of every element of the patterns and those their EqualsVar and
// EqualsNodeProp tests read.
void collect_pattern_refs(std::span<const ast::Pattern> patterns, NameSet& names);
// Every name the clause reads or binds; nested query bodies are walked too. Write clauses,
// procedure calls, schema commands and planner-made clauses add nothing.
void collect_clause_variables(const ast::Clause& clause, NameSet& names);
// The names the clause brings into scope for the clauses after it.
void collect_introduced_variables(const ast::Clause& clause, NameSet& names);

// One disjunct v.p = value of an OR chain; `value` is a literal or a parameter.
struct OrEquality {
  std::string variable;
  std::string property;
  ast::Expression value;
};

// Flattens the OR tree of `predicate` left to right: each equality between a property access
// and a literal or parameter (either side) goes to `equalities`, every other disjunct is
// copied into `others`.
void collect_or_equalities(const ast::Predicate& predicate, std::vector<OrEquality>& equalities,
                           std::vector<ast::Predicate>& others);
// A copy of `predicate` whose OR chains hold one IN per property compared with two or more
// values, through AND and NOT; other predicates are copied unchanged.
ast::Predicate fold_or_to_in_pred(const ast::Predicate& predicate);

// Folds the WHERE of every top-level MATCH, OPTIONAL MATCH and WHERE clause.
void pass_fold_or_to_in(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
