/*
 * Gathers the variable names that parts of a query mention or introduce, and rewrites ORs of
 * equalities on one property into IN lists. The collectors are mutually recursive: clauses lead to
 * patterns, predicates and expressions, and subqueries lead back to patterns and predicates, all
 * adding to one caller-owned set that is never cleared here. The fold is separate:
 * pass_fold_or_to_in hands each WHERE predicate to fold_or_to_in_pred, which flattens an OR chain,
 * groups its equalities and builds a new tree. Both halves re-enter through functions that guard
 * the stack, so recursion should go through those and not straight to the *_kind helpers.
 */
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::Expression;
using ast::Predicate;
using common::Overloaded;
using E = ast::Expression;
using P = ast::Predicate;
namespace pm = core::pattern_matching;

// Walks one level deeper, on a fresh stack segment when the thread's stack runs low, so that
// trees as deep as the parser allows are walked on small thread stacks too.
template <class F>
void deeper(F walk) {
  // A false result has to mean that walk has not run, because it is then run here on the current
  // stack. The walk is done once either way.
  if (!common::call_with_stack(walk)) walk();
}

// An absent part adds no names. The double dereference below opens the optional and then the box.
void collect_optional(const std::optional<common::Box<Expression>>& expr, NameSet& names) {
  if (expr) collect_expression_refs(**expr, names);
}

// A WHEN condition holds either a predicate, as in CASE WHEN n.age > 3, or a plain expression, as
// in CASE n.age WHEN 3, so the visit picks the matching collector.
void collect_case_refs(const E::Case& c, NameSet& names) {
  collect_optional(c.operand, names);
  for (const auto& [condition, result] : c.when_clauses) {
    std::visit(Overloaded{[&](const Predicate& p) { collect_predicate_refs(p, names); },
                          [&](const Expression& e) { collect_expression_refs(e, names); }},
               condition.kind);
    collect_expression_refs(result, names);
  }
  collect_optional(c.else_expr, names);
}

// The projected variable is itself a reference. Of the items, only an Alias carries an expression
// that can name further variables.
void collect_map_projection_refs(const E::MapProjection& m, NameSet& names) {
  names.insert(m.variable);
  for (const ast::MapProjectionItem& item : m.items) {
    if (const auto* alias = std::get_if<ast::MapProjectionItem::Alias>(&item.kind)) {
      collect_expression_refs(alias->expr, names);
    }
  }
}

// Names bound inside the subquery are added like outer ones; the caller gets no sign of which
// scope a name came from.
void collect_subquery_refs(std::span<const ast::Pattern> patterns,
                           const std::optional<common::Box<Predicate>>& where, NameSet& names) {
  collect_pattern_refs(patterns, names);
  if (where) collect_predicate_refs(**where, names);
}

// No scope is tracked: for [x IN xs WHERE x > 1 | x] the set receives both xs and x, because the
// filter and the body mention x. Treat the result as every name mentioned, not as the free
// variables. The visit has no catch-all branch, so a new expression kind does not compile until it
// is handled here.
void collect_expression_kind(const Expression& expr, NameSet& names) {
  const auto walk = [&names](const Expression& e) { collect_expression_refs(e, names); };
  std::visit(
      Overloaded{
          [&](const E::PropertyAccess& e) { names.insert(e.variable); },
          [&](const E::Variable& e) { names.insert(e.name); },
          [](const E::Literal&) {},
          [](const E::Star&) {},
          [](const E::Parameter&) {},
          [&](const E::FunctionCall& e) { std::ranges::for_each(e.args, walk); },
          [&](const E::Operands& e) {
            walk(*e.left);
            walk(*e.right);
          },
          [&](const E::Negate& e) { walk(*e.operand); },
          [&](const E::IsNull& e) { walk(*e.operand); },
          [&](const E::IsNotNull& e) { walk(*e.operand); },
          [&](const E::ExprPropertyAccess& e) { walk(*e.expr); },
          [&](const E::ListLiteral& e) { std::ranges::for_each(e.items, walk); },
          [&](const E::Case& e) { collect_case_refs(e, names); },
          [&](const E::ListComprehension& e) {
            walk(*e.list_expr);
            if (e.filter) collect_predicate_refs(**e.filter, names);
            collect_optional(e.map_expr, names);
          },
          [&](const E::IndexAccess& e) {
            walk(*e.expr);
            walk(*e.index);
          },
          [&](const E::ListSlice& e) {
            walk(*e.expr);
            collect_optional(e.start, names);
            collect_optional(e.end, names);
          },
          [&](const E::MapProjection& e) { collect_map_projection_refs(e, names); },
          [&](const E::MapLiteral& e) {
            for (const auto& entry : e.entries) walk(entry.second);
          },
          [&](const E::QuantifiedList& e) {
            walk(*e.list_expr);
            collect_predicate_refs(*e.filter, names);
          },
          [&](const E::Reduce& e) {
            walk(*e.init);
            walk(*e.list_expr);
            walk(*e.body);
          },
          [&](const E::PredicateExpr& e) { collect_predicate_refs(*e.predicate, names); },
          [&](const E::WindowFunction& e) {
            // Partition keys and sort keys are all that is walked for a window function.
            std::ranges::for_each(e.partition_by, walk);
            for (const ast::OrderItem& item : e.order_by) walk(item.expression);
          },
          [&](const E::CountSubquery& e) { collect_subquery_refs(e.patterns, e.where_clause, names); },
      },
      expr.kind);
}

// As with expressions, there is no catch-all, so a new predicate kind must be given a branch
// before this compiles.
void collect_predicate_kind(const Predicate& predicate, NameSet& names) {
  const auto walk = [&names](const Expression& e) { collect_expression_refs(e, names); };
  std::visit(Overloaded{
                 [&](const P::Comparison& p) {
                   walk(p.left);
                   walk(p.right);
                 },
                 [&](const P::StringTest& p) {
                   walk(p.expr);
                   walk(p.pattern);
                 },
                 [&](const P::InExpression& p) {
                   walk(p.expr);
                   walk(p.list_expr);
                 },
                 [&](const P::Operands& p) {
                   // And and Or both arrive here, converted to their common operand type. The
                   // operands go through collect_predicate_refs, which renews the stack check at
                   // each level.
                   collect_predicate_refs(*p.left, names);
                   collect_predicate_refs(*p.right, names);
                 },
                 [&](const P::Not& p) { collect_predicate_refs(*p.operand, names); },
                 [&](const P::IsNull& p) { walk(p.operand); },
                 [&](const P::IsNotNull& p) { walk(p.operand); },
                 [&](const P::InLiteralSet& p) { walk(p.expr); },
                 [&](const P::In& p) {
                   walk(p.expr);
                   std::ranges::for_each(p.list, walk);
                 },
                 [&](const P::Exists& p) { collect_subquery_refs(p.patterns, p.where_clause, names); },
                 [&](const P::LabelCheck& p) { names.insert(p.variable); },
             },
             predicate.kind);
}

// A property test can read another variable, as in (b {id: x}), which makes x a reference of the
// pattern. EqualsVar and EqualsNodeProp are the matcher kinds whose variable is collected; the
// others add nothing.
void collect_matcher_refs(const std::optional<pm::PropertyMatchers>& matchers, NameSet& names) {
  if (!matchers) return;
  for (const auto& [property, matcher] : *matchers) {
    if (const auto* v = std::get_if<pm::matcher::EqualsVar>(&matcher)) names.insert(v->variable);
    if (const auto* n = std::get_if<pm::matcher::EqualsNodeProp>(&matcher)) names.insert(n->var);
  }
}

void collect_clause_list(std::span<const ast::Clause> clauses, NameSet& names) {
  for (const ast::Clause& clause : clauses) collect_clause_variables(clause, names);
}

// Aliases are left out, as they are new names and not references: a.name AS n adds a. The new
// names come from introduce_items.
void collect_items(std::span<const ast::ReturnItem> items, NameSet& names) {
  for (const ast::ReturnItem& item : items) collect_expression_refs(item.expression, names);
}

// Covers names the clause binds as well as names it reads: pattern variables, path variables and
// whatever its attached WHERE mentions.
void collect_match_variables(const ast::MatchClause& match, NameSet& names) {
  collect_pattern_refs(match.patterns, names);
  for (const ast::PathAssignment& path : match.path_assignments) names.insert(path.variable);
  if (match.where_clause) collect_predicate_refs(match.where_clause->predicate, names);
}

// The names an item of RETURN or WITH makes visible: its alias, or a bare variable's name.
void introduce_items(std::span<const ast::ReturnItem> items, NameSet& names) {
  // An alias wins over the expression. WITH a.name AS n introduces n, WITH a introduces a, and an
  // unaliased a.name introduces nothing.
  for (const ast::ReturnItem& item : items) {
    if (item.alias) {
      names.insert(*item.alias);
    } else if (const auto* v = std::get_if<E::Variable>(&item.expression.kind)) {
      names.insert(v->name);
    }
  }
}

// Unlike collect_pattern_refs, this skips the property tests, which read variables without binding
// them: (a {id: x}) introduces a but not x.
void introduce_match(const ast::MatchClause& match, NameSet& names) {
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto& variable = std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; },
                                        element);
      if (variable) names.insert(*variable);
    }
  }
  for (const ast::PathAssignment& path : match.path_assignments) names.insert(path.variable);
}

void introduce_subquery_columns(const ast::CallSubquery& call, NameSet& names) {
  const std::vector<ast::Clause>& body = call.body->clauses;
  // Guards the back() below, which is undefined on an empty body.
  if (body.empty()) return;
  // Only a RETURN as the last clause hands columns to the outer query; a body that ends in another
  // clause introduces nothing. An item without an alias is known outside by its column name, hence
  // the lookup by return_item_column_name.
  const auto* ret = std::get_if<ast::ReturnClause>(&body.back().form);
  if (ret == nullptr) return;
  for (const ast::ReturnItem& item : ret->items) names.insert(executor::return_item_column_name(item));
}

std::optional<OrEquality> equality_of(const Expression& access, const Expression& value) {
  const auto* property = std::get_if<E::PropertyAccess>(&access.kind);
  if (property == nullptr) return std::nullopt;
  // Only literals and parameters qualify, since they do not depend on the row. An equality such as
  // n.a = m.b gives no record and stays a separate disjunct.
  if (!std::holds_alternative<E::Literal>(value.kind) && !std::holds_alternative<E::Parameter>(value.kind)) {
    return std::nullopt;
  }
  return OrEquality{property->variable, property->property, value};
}

std::optional<OrEquality> equality_record(const Predicate& leaf) {
  const auto* comparison = std::get_if<P::Comparison>(&leaf.kind);
  if (comparison == nullptr || comparison->op != ast::ComparisonOp::Equals) return std::nullopt;
  // Both orders are tried, so 5 = n.age gives the same record as n.age = 5. After folding, the
  // property stands on the left in either case.
  if (auto record = equality_of(comparison->left, comparison->right)) return record;
  return equality_of(comparison->right, comparison->left);
}

Expression property_access(const OrEquality& record) {
  return Expression{E::PropertyAccess{record.variable, record.property}};
}

// d1 OR (d2 OR (... OR dn)) of a non-empty list.
Predicate right_nested_or(std::vector<Predicate> disjuncts) {
  // The list must not be empty, as back() would be undefined; fold_or ensures this by having at
  // least one equality. For d1, d2, d3 the result starts as d3, becomes d2 OR d3, and ends as d1
  // OR (d2 OR d3).
  Predicate result = std::move(disjuncts.back());
  for (std::size_t i = disjuncts.size() - 1; i-- > 0;) {
    // Building the new node moves the old result into it before the assignment replaces result, so
    // no subtree is copied.
    result = Predicate{P::Or{{std::move(disjuncts[i]), std::move(result)}}};
  }
  return result;
}

// One disjunct per (variable, property), groups in order of first appearance: an equality for
// one value, an IN list for several.
std::vector<Predicate> grouped_equalities(std::vector<OrEquality> equalities) {
  // The vector keeps the groups in order of first appearance, while the map only finds a group's
  // index. n.a = 1 OR n.b = 2 OR n.a = 3 gives two groups, n.a with 1 and 3, then n.b with 2, and
  // so the disjuncts n.a IN [1, 3] and n.b = 2.
  std::vector<std::pair<OrEquality, std::vector<Expression>>> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> group_of;
  for (OrEquality& record : equalities) {
    // groups.size() is taken before the group is appended, so it is the index the new group will
    // get. For a known key try_emplace leaves the stored index as it was.
    const auto [it, fresh] = group_of.try_emplace({record.variable, record.property}, groups.size());
    // The record is copied, not moved, because its value is still needed on the next line. Equal
    // values are not merged: n.a = 1 OR n.a = 1 becomes a list holding 1 twice.
    if (fresh) groups.emplace_back(record, std::vector<Expression>{});
    groups[it->second].second.push_back(std::move(record.value));
  }
  std::vector<Predicate> disjuncts;
  for (auto& [record, values] : groups) {
    if (values.size() == 1) {
      disjuncts.push_back(Predicate{P::Comparison{property_access(record), ast::ComparisonOp::Equals, values.front()}});
    } else {
      // Moving the values out is fine because the groups are local and each is visited once.
      disjuncts.push_back(Predicate{P::In{property_access(record), std::move(values)}});
    }
  }
  return disjuncts;
}

Predicate fold_or(const P::Or& disjunction, const Predicate& whole) {
  std::vector<OrEquality> equalities;
  std::vector<Predicate> others;
  // The whole predicate is flattened, not just the two operands, so equalities anywhere in the
  // chain can meet: n.a = 1 OR (n.x > 5 OR n.a = 2) becomes n.a IN [1, 2] OR n.x > 5.
  collect_or_equalities(whole, equalities, others);
  // Without an equality the chain holds nothing to fold: its nesting stays as written.
  if (equalities.empty()) {
    return Predicate{P::Or{{fold_or_to_in_pred(*disjunction.left), fold_or_to_in_pred(*disjunction.right)}}};
  }
  std::vector<Predicate> disjuncts = grouped_equalities(std::move(equalities));
  // Equalities come first and the remaining disjuncts follow in their own order. None of these is
  // itself an OR, since the collector splits those, so folding them only reaches ORs deeper down,
  // such as under an AND or a NOT.
  for (const Predicate& other : others) disjuncts.push_back(fold_or_to_in_pred(other));
  return right_nested_or(std::move(disjuncts));
}

// Only AND, NOT and OR are descended into; any other kind is returned as a copy, including one
// that holds a nested predicate such as EXISTS.
Predicate fold_kind(const Predicate& predicate) {
  return std::visit(Overloaded{
                        [](const P::And& p) {
                          return Predicate{P::And{{fold_or_to_in_pred(*p.left), fold_or_to_in_pred(*p.right)}}};
                        },
                        [](const P::Not& p) { return Predicate{P::Not{fold_or_to_in_pred(*p.operand)}}; },
                        [&](const P::Or& p) { return fold_or(p, predicate); },
                        [&](const auto&) { return predicate; },
                    },
                    predicate.kind);
}

// The new tree is complete before the assignment, so replacing the predicate it was read from does
// no harm.
void fold_in_place(Predicate& predicate) { predicate = fold_or_to_in_pred(predicate); }

}  // namespace

// The collectors recurse through this function and not through collect_expression_kind, which
// gives every nested expression its own stack check.
void collect_expression_refs(const Expression& expr, NameSet& names) {
  deeper([&] { collect_expression_kind(expr, names); });
}

void collect_predicate_refs(const Predicate& predicate, NameSet& names) {
  deeper([&] { collect_predicate_kind(predicate, names); });
}

// Nodes and relationships are handled alike: the name an element binds and the names its property
// tests read go into the same set, without a mark to tell them apart.
void collect_pattern_refs(std::span<const ast::Pattern> patterns, NameSet& names) {
  for (const ast::Pattern& pattern : patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      std::visit(
          [&](const auto& e) {
            if (e.variable) names.insert(*e.variable);
            collect_matcher_refs(e.properties, names);
          },
          element);
    }
  }
}

// OPTIONAL MATCH needs its own branch although it converts to a MatchClause: the catch-all at the
// end is an exact match and would win over that conversion, dropping its names without a compile
// error. The same holds for a new clause kind, which adds nothing until it gets a branch.
void collect_clause_variables(const ast::Clause& clause, NameSet& names) {
  const auto walk = [&names](const Expression& e) { collect_expression_refs(e, names); };
  std::visit(Overloaded{
                 [&](const ast::MatchClause& c) { collect_match_variables(c, names); },
                 [&](const ast::OptionalMatchClause& c) { collect_match_variables(c, names); },
                 [&](const ast::WhereClause& c) { collect_predicate_refs(c.predicate, names); },
                 [&](const ast::ReturnClause& c) {
                   collect_items(c.items, names);
                   if (c.having) collect_predicate_refs(*c.having, names);
                 },
                 [&](const ast::WithClause& c) {
                   collect_items(c.items, names);
                   if (c.where_clause) collect_predicate_refs(c.where_clause->predicate, names);
                 },
                 [&](const ast::OrderByClause& c) {
                   for (const ast::OrderItem& item : c.items) walk(item.expression);
                 },
                 [&](const ast::SkipClause& c) { walk(c.count); },
                 [&](const ast::LimitClause& c) { walk(c.count); },
                 [&](const ast::UnwindClause& c) { walk(c.expression); },
                 [&](const ast::LoadCsvClause& c) {
                   walk(c.source);
                   names.insert(c.variable);
                 },
                 [&](const ast::UnionClause& c) { deeper([&] { collect_clause_list(c.query->clauses, names); }); },
                 [&](const ast::Foreach& c) {
                   walk(c.list);
                   // The loop variable is added along with the names in the body, so it appears
                   // even when the body never uses it.
                   names.insert(c.variable);
                   deeper([&] { collect_clause_list(c.body, names); });
                 },
                 [&](const ast::CallSubquery& c) {
                   // Imported names are references to the outer query even if the body does not
                   // mention them again. The body's own names follow, whether or not they are
                   // visible outside.
                   names.insert(c.import.begin(), c.import.end());
                   deeper([&] { collect_clause_list(c.body->clauses, names); });
                 },
                 [](const auto&) {},
             },
             clause.form);
}

// Answers which names a clause makes available, where collect_clause_variables answers which names
// it mentions. UNWIND xs AS x introduces x here, while the other function reports xs. Clauses such
// as WHERE or ORDER BY fall to the catch-all and introduce nothing, as does FOREACH with its loop
// variable.
void collect_introduced_variables(const ast::Clause& clause, NameSet& names) {
  std::visit(Overloaded{
                 [&](const ast::MatchClause& c) { introduce_match(c, names); },
                 [&](const ast::OptionalMatchClause& c) { introduce_match(c, names); },
                 [&](const ast::ReturnClause& c) { introduce_items(c.items, names); },
                 [&](const ast::WithClause& c) { introduce_items(c.items, names); },
                 [&](const ast::UnwindClause& c) { names.insert(c.alias); },
                 [&](const ast::LoadCsvClause& c) { names.insert(c.variable); },
                 [&](const ast::CallSubquery& c) { introduce_subquery_columns(c, names); },
                 [](const auto&) {},
             },
             clause.form);
}

void collect_or_equalities(const Predicate& predicate, std::vector<OrEquality>& equalities,
                           std::vector<Predicate>& others) {
  // Looping along the right operand and recursing only into the left keeps the stack flat for
  // right-nested chains of any length, the shape right_nested_or builds. Leaves are still met from
  // left to right: (a OR b) OR c yields a, b, c.
  const Predicate* current = &predicate;
  while (const auto* disjunction = std::get_if<P::Or>(&current->kind)) {
    deeper([&] { collect_or_equalities(*disjunction->left, equalities, others); });
    current = &*disjunction->right;
  }
  // The leaf is never an OR at this point. Results are appended to both lists, so a caller wanting
  // only this predicate's leaves has to pass them in empty.
  if (auto record = equality_record(*current)) {
    equalities.push_back(std::move(*record));
  } else {
    others.push_back(*current);
  }
}

Predicate fold_or_to_in_pred(const Predicate& predicate) {
  // Each level of the fold comes back through here, so a deeply nested predicate gets its stack
  // check at every step.
  return common::with_stack([&predicate] { return fold_kind(predicate); });
}

void pass_fold_or_to_in(ast::CypherQuery& query, const PlannerContext&) {
  for (ast::Clause& clause : query.clauses) {
    if (auto* where = std::get_if<ast::WhereClause>(&clause.form)) fold_in_place(where->predicate);
    auto* match = std::get_if<ast::MatchClause>(&clause.form);
    // get_if looks for the exact alternative, so a MatchClause lookup does not find an OPTIONAL
    // MATCH, and a second one is needed. Its pointer converts to a MatchClause pointer, which lets
    // both share the step below.
    if (match == nullptr) match = std::get_if<ast::OptionalMatchClause>(&clause.form);
    if (match != nullptr && match->where_clause) fold_in_place(match->where_clause->predicate);
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
