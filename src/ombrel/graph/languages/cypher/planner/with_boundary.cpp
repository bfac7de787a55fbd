/*
 * Removes WITH clauses that only pass on or rename values, and moves filters and final projections
 * across them, so that later planning sees fewer scope boundaries. Each pass edits the query's
 * clause vector in place, after checks that compare the names bound before the WITH with those
 * mentioned after it. Two passes go further and replace the WITH's output names by their source
 * expressions in the clauses that follow. That substitution works on copies and is all or nothing:
 * if one part cannot be rewritten, the query keeps its old clauses.
 */
#include "ombrel/graph/languages/cypher/planner/with_boundary.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::Expression;
using ast::Predicate;
using E = ast::Expression;
using P = ast::Predicate;

// Output name to the expression it stands for.
using Substitutions = std::map<std::string, Expression>;

// Names only accumulate here: one that an earlier WITH dropped from scope is still in the set. The
// clause at `index` itself is not counted.
NameSet earlier_variables(std::span<const ast::Clause> clauses, std::size_t index) {
  NameSet names;
  for (const ast::Clause& clause : clauses.first(index)) collect_introduced_variables(clause, names);
  return names;
}

// Starts after the clause at `index`, which must exist; for the last clause the result is empty.
NameSet later_variables(std::span<const ast::Clause> clauses, std::size_t index) {
  NameSet names;
  for (const ast::Clause& clause : clauses.subspan(index + 1)) collect_clause_variables(clause, names);
  return names;
}

bool is_star(const ast::ReturnItem& item) { return std::holds_alternative<E::Star>(item.expression.kind); }
using fusion::is_aggregate_item;
bool is_window_item(const ast::ReturnItem& item) {
  return std::holds_alternative<E::WindowFunction>(item.expression.kind);
}

// A WITH item's output name: its alias, else the name of a bare variable.
std::optional<std::string> with_output_name(const ast::ReturnItem& item) {
  if (item.alias) return item.alias;
  if (const auto* variable = std::get_if<E::Variable>(&item.expression.kind)) return variable->name;
  return std::nullopt;
}

// A bare variable projected under its own name.
bool is_identity(const ast::ReturnItem& item) {
  const auto* variable = std::get_if<E::Variable>(&item.expression.kind);
  return variable != nullptr && (!item.alias || *item.alias == variable->name);
}

// Such a WITH turns each input row into exactly one output row, computed from that row alone.
// DISTINCT, a filter or an aggregate changes the number of rows, and a window item depends on the
// other rows, so none of them can be replaced by substitution.
bool is_plain_with(const ast::WithClause& with) {
  return !with.distinct && !with.where_clause && !with.group_limit_hint &&
         std::ranges::none_of(with.items, is_aggregate_item) && std::ranges::none_of(with.items, is_window_item);
}

// These clauses act on the rows of the projection before them, so they cannot be judged apart from
// it.
bool is_modifier(const ast::Clause& clause) {
  return std::holds_alternative<ast::OrderByClause>(clause.form) ||
         std::holds_alternative<ast::SkipClause>(clause.form) || std::holds_alternative<ast::LimitClause>(clause.form);
}

// Accepts variables, properties, literals, parameters and operators over them: n.age + 1 passes,
// toUpper(n.name) does not. An alias may be used several times, and its source is copied to each
// use, so function calls are refused rather than evaluated repeatedly.
bool is_substitutable_source(const Expression& expr) {
  return std::visit(
      [](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::PropertyAccess> || std::is_same_v<T, E::Variable> ||
                      std::is_same_v<T, E::Literal> || std::is_same_v<T, E::Parameter>) {
          return true;
        } else if constexpr (std::is_base_of_v<E::Operands, T>) {
          return is_substitutable_source(*e.left) && is_substitutable_source(*e.right);
        } else if constexpr (std::is_same_v<T, E::Negate>) {
          return is_substitutable_source(*e.operand);
        } else {
          return false;
        }
      },
      expr.kind);
}

// Looks through AND, OR and NOT style nodes down to the expressions each test compares. Nested
// predicates run through with_stack, since a long chain of operators forms a deep tree.
bool predicate_has_aggregate(const Predicate& predicate) {
  const auto agg = [](const Expression& e) { return ast::is_aggregate_expression(e); };
  return std::visit(
      [&](const auto& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_base_of_v<P::Operands, T>) {
          return common::with_stack([&] { return predicate_has_aggregate(*p.left) || predicate_has_aggregate(*p.right); });
        } else if constexpr (std::is_same_v<T, P::Not>) {
          return common::with_stack([&] { return predicate_has_aggregate(*p.operand); });
        } else if constexpr (std::is_same_v<T, P::IsNull> || std::is_same_v<T, P::IsNotNull>) {
          return agg(p.operand);
        } else if constexpr (std::is_same_v<T, P::InLiteralSet>) {
          return agg(p.expr);
        } else if constexpr (std::is_same_v<T, P::In>) {
          return agg(p.expr) || std::ranges::any_of(p.list, agg);
        } else if constexpr (std::is_same_v<T, P::Comparison>) {
          return agg(p.left) || agg(p.right);
        } else if constexpr (std::is_base_of_v<P::StringTest, T>) {
          return agg(p.expr) || agg(p.pattern);
        } else if constexpr (std::is_same_v<T, P::InExpression>) {
          return agg(p.expr) || agg(p.list_expr);
        } else if constexpr (std::is_same_v<T, P::Exists>) {
          return p.where_clause && predicate_has_aggregate(**p.where_clause);
        } else {
          return false;  // LabelCheck
        }
      },
      predicate.kind);
}

// ---- Hoisting a WITH's WHERE ----

// The WITH outputs every name in `refs` as the same variable it reads, so the WHERE reads the
// same values before the WITH as after it.
bool passes_through(const ast::WithClause& with, const NameSet& refs) {
  // A star passes on names that no item lists, but an item that gives a name a new meaning still
  // wins. In WITH *, b.x AS b a filter on b must read the property, so the answer is false despite
  // the star.
  const bool star = std::ranges::any_of(with.items, is_star);
  for (const std::string& name : refs) {
    bool output = false;
    for (const ast::ReturnItem& item : with.items) {
      if (with_output_name(item) != name) continue;
      if (!is_identity(item)) return false;
      output = true;
    }
    // The name is not visible after this WITH; reading it before the WITH would give the filter a
    // variable it could not see.
    if (!output && !star) return false;
  }
  return true;
}

// Needs i >= 1. The clause before must be a MATCH, so the hoisted WHERE lands directly behind the
// pattern it filters.
bool can_hoist_where(std::span<const ast::Clause> clauses, std::size_t i) {
  if (!std::holds_alternative<ast::MatchClause>(clauses[i - 1].form)) return false;
  const auto* with = std::get_if<ast::WithClause>(&clauses[i].form);
  // DISTINCT and the group limit hint keep the filter where it is, as do the aggregates tested
  // below, whose groups must be built from unfiltered rows.
  if (with == nullptr || !with->where_clause || with->distinct || with->group_limit_hint) return false;
  // A window numbers the rows it sees: filtering them first would renumber them.
  if (std::ranges::any_of(with->items, is_aggregate_item) || std::ranges::any_of(with->items, is_window_item)) {
    return false;
  }
  const Predicate& where = with->where_clause->predicate;
  if (predicate_has_aggregate(where)) return false;
  NameSet refs;
  collect_predicate_refs(where, refs);
  const NameSet earlier = earlier_variables(clauses, i);
  // The walker also reports names bound inside a comprehension or quantifier. Unless such a name
  // is bound earlier as well, this test fails and the WHERE stays, which costs an optimisation but
  // not a correct result.
  if (!std::ranges::all_of(refs, [&](const std::string& name) { return earlier.contains(name); })) return false;
  return passes_through(*with, refs);
}

// ---- Folding a pass-through WITH ----

// Clauses whose variables the walkers do not report, or that see every variable in scope; a
// WITH before one of them must stay.
bool hides_its_variables(const ast::Clause& clause) {
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) return std::ranges::any_of(ret->items, is_star);
  if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) return std::ranges::any_of(with->items, is_star);
  // Lists the forms known to report their variables. A clause form that is not named here counts
  // as hiding them, so a newly added form blocks the fold until someone lists it.
  return std::visit(
      [](const auto& form) {
        using T = std::decay_t<decltype(form)>;
        return !std::is_same_v<T, ast::MatchClause> && !std::is_same_v<T, ast::OptionalMatchClause> &&
               !std::is_same_v<T, ast::WhereClause> && !std::is_same_v<T, ast::ReturnClause> &&
               !std::is_same_v<T, ast::WithClause> && !std::is_same_v<T, ast::OrderByClause> &&
               !std::is_same_v<T, ast::SkipClause> && !std::is_same_v<T, ast::LimitClause> &&
               !std::is_same_v<T, ast::UnwindClause> && !std::is_same_v<T, ast::LoadCsvClause> &&
               !std::is_same_v<T, ast::UnionClause> && !std::is_same_v<T, ast::CallSubquery>;
      },
      clause.form);
}

std::optional<NameSet> pass_through_names(const ast::WithClause& with) {
  if (with.distinct || with.where_clause) return std::nullopt;
  NameSet names;
  for (const ast::ReturnItem& item : with.items) {
    // WITH a, b gives {a, b}; WITH a AS x gives none. Stars, aggregates and window items are not
    // bare variables, so they end here too.
    if (!is_identity(item)) return std::nullopt;
    names.insert(std::get<E::Variable>(item.expression.kind).name);
  }
  return names;
}

bool can_fold_pass_through(std::span<const ast::Clause> clauses, std::size_t i) {
  const auto* with = std::get_if<ast::WithClause>(&clauses[i].form);
  if (with == nullptr) return false;
  const std::optional<NameSet> kept = pass_through_names(*with);
  if (!kept) return false;
  if (i + 1 < clauses.size() && is_modifier(clauses[i + 1])) return false;  // they belong to the WITH
  if (std::ranges::any_of(clauses.subspan(i + 1), hides_its_variables)) return false;
  const NameSet earlier = earlier_variables(clauses, i);
  const NameSet later = later_variables(clauses, i);
  // Dropping the WITH must not bring a hidden name back. After MATCH (a)-->(b) WITH a, a later
  // MATCH (a)-->(b) binds a new b; without the WITH it would be tied to the first one. Here b is
  // earlier, mentioned later and not kept, so the WITH stays. Had the second pattern used c, the
  // fold would go ahead.
  return std::ranges::all_of(later, [&](const std::string& name) { return !earlier.contains(name) || kept->contains(name); });
}

// ---- Substitution ----

std::optional<Substitutions> alias_substitutions(std::span<const ast::Clause> clauses, std::size_t i) {
  const auto* with = std::get_if<ast::WithClause>(&clauses[i].form);
  if (with == nullptr) return std::nullopt;
  const NameSet earlier = earlier_variables(clauses, i);
  Substitutions map;
  bool renames = false;
  for (const ast::ReturnItem& item : with->items) {
    // A star is no substitutable source either, so WITH * leaves the clause as it is.
    if (!is_substitutable_source(item.expression)) return std::nullopt;
    NameSet refs;
    collect_expression_refs(item.expression, refs);
    // Each source will be evaluated where the WITH used to be or later, so it may read only names
    // that exist without the WITH.
    if (!std::ranges::all_of(refs, [&](const std::string& name) { return earlier.contains(name); })) return std::nullopt;
    const std::optional<std::string> name = with_output_name(item);
    if (!name) return std::nullopt;
    if (!is_identity(item)) {
      // The new name must be unused before the WITH. With b already bound, WITH a.x AS b would
      // leave two meanings of b in one scope once the boundary is gone; a swap such as WITH a AS
      // b, b AS a is refused for the same reason.
      if (earlier.contains(*name)) return std::nullopt;
      renames = true;
    }
    // Identity items are entered as well, mapping a name to itself, so that the coverage test
    // below counts them as kept.
    map.insert_or_assign(*name, item.expression);
  }
  // With identity items alone there is nothing to substitute.
  if (!renames) return std::nullopt;
  const NameSet later = later_variables(clauses, i);
  // An earlier name that the WITH dropped must not be mentioned later, since it would become
  // readable again. Names not bound earlier, such as new column names, do not matter.
  const bool covered = std::ranges::all_of(
      later, [&](const std::string& name) { return !earlier.contains(name) || map.contains(name); });
  if (!covered) return std::nullopt;
  return map;
}

std::optional<Expression> substitute_expr(const Expression& expr, const Substitutions& map);

// Substitutes every operand; false when one of them cannot be.
bool substitute_each(std::vector<Expression>& exprs, const Substitutions& map) {
  // Operands are replaced in place, so a failure leaves the vector half done; callers work on a
  // copy and discard it.
  for (Expression& e : exprs) {
    std::optional<Expression> done = substitute_expr(e, map);
    if (!done) return false;
    e = std::move(*done);
  }
  return true;
}

bool substitute_box(common::Box<Expression>& expr, const Substitutions& map) {
  // Operator trees nest through these boxes, so the recursion is run through with_stack here.
  std::optional<Expression> done = common::with_stack([&] { return substitute_expr(*expr, map); });
  if (!done) return false;
  *expr = std::move(*done);
  return true;
}

// Rebuilds a copy of `node` from its substituted parts; false when one part fails.
template <class T>
bool substitute_parts(T& node, const Substitutions& map) {
  if constexpr (std::is_base_of_v<E::Operands, T>) {
    return substitute_box(node.left, map) && substitute_box(node.right, map);
  } else if constexpr (std::is_same_v<T, E::Negate> || std::is_same_v<T, E::IsNull> || std::is_same_v<T, E::IsNotNull>) {
    return substitute_box(node.operand, map);
  } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
    return substitute_each(node.args, map);
  } else if constexpr (std::is_same_v<T, E::ListLiteral>) {
    return substitute_each(node.items, map);
  } else if constexpr (std::is_same_v<T, E::IndexAccess>) {
    return substitute_box(node.expr, map) && substitute_box(node.index, map);
  } else if constexpr (std::is_same_v<T, E::MapLiteral>) {
    return std::ranges::all_of(node.entries, [&](auto& entry) {
      std::optional<Expression> done = substitute_expr(entry.second, map);
      if (done) entry.second = std::move(*done);
      return done.has_value();
    });
  } else {
    // Literals, stars and parameters name no variable and pass unchanged. Every other kind of node
    // fails the substitution, so an old output name cannot survive unnoticed inside it.
    return std::is_same_v<T, E::Literal> || std::is_same_v<T, E::Star> || std::is_same_v<T, E::Parameter>;
  }
}

std::optional<Expression> substitute_expr(const Expression& expr, const Substitutions& map) {
  if (const auto* variable = std::get_if<E::Variable>(&expr.kind)) {
    const auto found = map.find(variable->name);
    // The source is inserted as it stands and not substituted again, so one pass replaces each
    // name once. With {a: n.age}, a + 1 becomes n.age + 1.
    return found == map.end() ? expr : found->second;
  }
  if (const auto* access = std::get_if<E::PropertyAccess>(&expr.kind)) {
    const auto found = map.find(access->variable);
    if (found == map.end()) return expr;
    const auto* source = std::get_if<E::Variable>(&found->second.kind);
    // A property access holds a variable's name, not an expression. With {m: n}, m.name becomes
    // n.name; with {a: n.info}, a.city has no such form and the substitution fails.
    if (source == nullptr) return std::nullopt;
    return Expression{E::PropertyAccess{source->name, access->property}};
  }
  Expression copy = expr;
  const bool done = std::visit([&](auto& node) { return substitute_parts(node, map); }, copy.kind);
  if (!done) return std::nullopt;
  return copy;
}

std::optional<ast::Clause> substitute_return(const ast::ReturnClause& ret, const Substitutions& map) {
  // HAVING is not substituted, and a star would expand to different columns once the WITH is gone.
  if (ret.having || std::ranges::any_of(ret.items, is_star)) return std::nullopt;
  ast::ReturnClause out = ret;
  for (ast::ReturnItem& item : out.items) {
    std::string name = executor::return_item_column_name(item);
    const auto* variable = std::get_if<E::Variable>(&item.expression.kind);
    // A following ORDER BY may read this column by name. With {a: n.age}, RETURN n.name AS a ORDER
    // BY a sorts by the column, but substitution would turn the sort key into n.age. Only a bare
    // variable returned under its own name may share a name with the map.
    if (map.contains(name) && (variable == nullptr || variable->name != name)) return std::nullopt;
    std::optional<Expression> expr = substitute_expr(item.expression, map);
    if (!expr) return std::nullopt;
    // The name is taken before the substitution and stored as an alias: RETURN a becomes RETURN
    // n.age AS a.
    item = ast::ReturnItem{std::move(*expr), std::move(name)};  // the column keeps its name
  }
  return ast::Clause{std::move(out)};
}

std::optional<ast::Clause> substitute_clause(const ast::Clause& clause, const Substitutions& map) {
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) return substitute_return(*ret, map);
  ast::Clause copy = clause;
  // Stays false for clause forms not handled below, so an unexpected clause in the tail stops the
  // whole rewrite.
  bool done = false;
  if (auto* order = std::get_if<ast::OrderByClause>(&copy.form)) {
    done = std::ranges::all_of(order->items, [&](ast::OrderItem& item) {
      std::optional<Expression> e = substitute_expr(item.expression, map);
      if (e) item.expression = std::move(*e);
      return e.has_value();
    });
  } else if (auto* skip = std::get_if<ast::SkipClause>(&copy.form)) {
    std::optional<Expression> e = substitute_expr(skip->count, map);
    if (e) skip->count = std::move(*e);
    done = e.has_value();
  } else if (auto* limit = std::get_if<ast::LimitClause>(&copy.form)) {
    std::optional<Expression> e = substitute_expr(limit->count, map);
    if (e) limit->count = std::move(*e);
    done = e.has_value();
  }
  if (!done) return std::nullopt;
  return copy;
}

// The clauses come out in the order given; one failure discards those already done.
std::optional<std::vector<ast::Clause>> substitute_tail(std::span<const ast::Clause> tail, const Substitutions& map) {
  std::vector<ast::Clause> out;
  for (const ast::Clause& clause : tail) {
    std::optional<ast::Clause> done = substitute_clause(clause, map);
    if (!done) return std::nullopt;
    out.push_back(std::move(*done));
  }
  return out;
}

// The position of the first plain WITH; none when there is no such WITH.
std::optional<std::size_t> first_plain_with(std::span<const ast::Clause> clauses) {
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    const auto* with = std::get_if<ast::WithClause>(&clauses[i].form);
    if (with != nullptr && is_plain_with(*with)) return i;
  }
  return std::nullopt;
}

// Drops the clause at `i`, here the WITH, together with all that follow it. `tail` is a vector of
// its own, because a view into `clauses` would dangle after the erase.
void replace_from(std::vector<ast::Clause>& clauses, std::size_t i, std::vector<ast::Clause> tail) {
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i), clauses.end());
  std::ranges::move(tail, std::back_inserter(clauses));
}

// Such a RETURN makes one row from each row by itself, so sorting and limiting can happen after it
// as well as before. DISTINCT, HAVING, aggregates and windows would see all rows instead of the
// limited ones.
bool is_top_k_return(const ast::Clause& clause) {
  const auto* ret = std::get_if<ast::ReturnClause>(&clause.form);
  return ret != nullptr && !ret->distinct && !ret->having && std::ranges::none_of(ret->items, is_aggregate_item) &&
         std::ranges::none_of(ret->items, is_window_item);
}

}  // namespace

void pass_hoist_with_where(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  // Turns MATCH, WITH ... WHERE, RETURN into MATCH, WHERE, WITH, RETURN. Starts at 1 because the
  // check looks at the clause before.
  for (std::size_t i = 1; i < clauses.size(); ++i) {
    if (!can_hoist_where(clauses, i)) continue;
    auto& with = std::get<ast::WithClause>(clauses[i].form);
    ast::Clause where{std::move(*with.where_clause)};
    // Moving the value out leaves the optional engaged, so it has to be cleared or the WITH would
    // still carry a moved-from filter.
    with.where_clause.reset();
    // The insertion can reallocate the vector and shifts the WITH by one place, so `with` must not
    // be used from here on.
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(i), std::move(where));
    ++i;  // the scan goes on after the WITH
  }
}

void pass_fold_pass_through_with(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i < clauses.size();) {
    if (can_fold_pass_through(clauses, i)) {
      // The next clause slides into position i, so the index stays and that clause is tested
      // against the shortened list.
      clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void pass_fold_aliasing_with(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  const std::optional<std::size_t> i = first_plain_with(clauses);
  // Applies only when the first plain WITH is directly followed by RETURN and then by nothing but
  // ORDER BY, SKIP and LIMIT. MATCH (n) WITH n.age AS a RETURN a ORDER BY a LIMIT 3 becomes MATCH
  // (n) RETURN n.age AS a ORDER BY n.age LIMIT 3.
  if (!i || *i + 1 >= clauses.size() || !std::holds_alternative<ast::ReturnClause>(clauses[*i + 1].form)) return;
  // A view into `clauses`, used only before replace_from changes the vector.
  const std::span<const ast::Clause> tail = std::span<const ast::Clause>(clauses).subspan(*i + 1);
  if (!std::ranges::all_of(tail.subspan(1), is_modifier)) return;
  const std::optional<Substitutions> map = alias_substitutions(clauses, *i);
  if (!map) return;
  std::optional<std::vector<ast::Clause>> substituted = substitute_tail(tail, *map);
  if (substituted) replace_from(clauses, *i, std::move(*substituted));
}

void pass_hoist_terminal_return_over_with_top_k(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  const std::optional<std::size_t> i = first_plain_with(clauses);
  // Requires at least one clause between the WITH and the final RETURN. With five clauses and the
  // WITH at 1, the slice below covers positions 2 and 3 and the RETURN is at 4.
  if (!i || *i + 2 >= clauses.size() || !is_top_k_return(clauses.back())) return;
  const std::span<const ast::Clause> modifiers =
      std::span<const ast::Clause>(clauses).subspan(*i + 1, clauses.size() - *i - 2);
  if (!std::ranges::all_of(modifiers, is_modifier)) return;
  const std::optional<Substitutions> map = alias_substitutions(clauses, *i);
  if (!map) return;
  // The RETURN goes first and the modifiers follow in their old order. WITH n.age AS a ORDER BY a
  // LIMIT 3 RETURN a + 1 AS b becomes RETURN n.age + 1 AS b ORDER BY n.age LIMIT 3.
  std::vector<ast::Clause> tail{clauses.back()};
  tail.insert(tail.end(), modifiers.begin(), modifiers.end());
  std::optional<std::vector<ast::Clause>> substituted = substitute_tail(tail, *map);
  if (substituted) replace_from(clauses, *i, std::move(*substituted));
}

}  // namespace ombrel::graph::languages::cypher::planner
