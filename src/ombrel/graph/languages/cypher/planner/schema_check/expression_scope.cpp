/*
 * Finds variables that an expression, predicate or SET item reads but that are not in scope, and
 * turns the first one into an UndefinedVariable error. The search is a mutual recursion: the two
 * first_unbound overloads pick a branch by node kind, the helpers above them handle the kinds with
 * several parts, and these come back through deeper. Within the search an empty optional means
 * success and a string is the missing name; the validate functions convert that into a ScopeCheck.
 * Nested binders work on copies of the scope, while the bind functions at the end add pattern
 * names to the caller's own scope.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/schema_failure.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/unbound_variable.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/scope_validation.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

using ast::Expression;
using ast::Predicate;
using common::Overloaded;
using detail::first_unbound;
using E = ast::Expression;
using P = ast::Predicate;
using Unbound = std::optional<std::string>;
namespace pm = core::pattern_matching;

// The result reads the other way round from a lookup: nothing means the name is bound, and a
// returned name means it is missing.
Unbound require(const std::string& name, const Scope& scope) {
  if (scope.contains(name)) return std::nullopt;
  return name;
}

// Recursion goes through common::with_stack because expression nesting is set by the query text. A
// new branch should descend through here and not call first_unbound directly.
Unbound deeper(const Expression& expr, const Scope& scope) {
  return common::with_stack([&] { return first_unbound(expr, scope); });
}

Unbound deeper(const Predicate& predicate, const Scope& scope) {
  return common::with_stack([&] { return first_unbound(predicate, scope); });
}

// Stops at the first hit, so the leftmost expression with a missing name decides what is reported.
// An empty span reads nothing and passes.
Unbound first_of(std::span<const Expression> exprs, const Scope& scope) {
  for (const Expression& expr : exprs) {
    if (auto name = deeper(expr, scope)) return name;
  }
  return std::nullopt;
}

Unbound optional_expr(const std::optional<common::Box<Expression>>& expr, const Scope& scope) {
  // An absent part reads no variables, so it counts as bound. The double dereference goes through
  // the optional and then the Box.
  return expr ? deeper(**expr, scope) : std::nullopt;
}

Scope with_names(const Scope& scope, std::initializer_list<std::string_view> names) {
  // The copy keeps a binder's names from leaking to sibling expressions. A name that is already in
  // scope stays as it is, so a binder that shadows an outer variable needs no special handling.
  Scope inner = scope;
  for (std::string_view name : names) inner.emplace(name);
  return inner;
}

// The patterns of EXISTS or COUNT bind into a copy of the scope that the WHERE then sees.
Unbound subquery(std::span<const ast::Pattern> patterns, const std::optional<common::Box<Predicate>>& where,
                 const Scope& scope) {
  Scope inner = scope;
  // All patterns are bound before the WHERE is read, so it may use names from any of them. With
  // scope {a}, pattern (a)-[r]->(b) and a WHERE reading b and c, the inner scope is {a, r, b} and
  // the result is "c".
  for (const ast::Pattern& pattern : patterns) bind_pattern(pattern, inner);
  return where ? deeper(**where, inner) : std::nullopt;
}

Unbound case_expr(const E::Case& c, const Scope& scope) {
  // Parts are checked in written order: operand, then each WHEN with its THEN, then ELSE. That
  // order decides which name is reported when several are missing.
  if (auto name = optional_expr(c.operand, scope)) return name;
  for (const auto& [condition, result] : c.when_clauses) {
    // A WHEN condition holds one of several alternatives, and the generic lambda lets overload
    // resolution choose the matching deeper.
    auto name = std::visit([&](const auto& when) { return deeper(when, scope); }, condition.kind);
    if (name) return name;
    if (auto in_result = deeper(result, scope)) return in_result;
  }
  return optional_expr(c.else_expr, scope);
}

Unbound comprehension(const E::ListComprehension& c, const Scope& scope) {
  // The source list is read in the outer scope, before the loop variable exists. In `[x IN x WHERE
  // x > 1]` the second x must therefore already be bound outside.
  if (auto name = deeper(*c.list_expr, scope)) return name;
  // Filter and map expression share this one scope; neither sees names added by the other.
  const Scope inner = with_names(scope, {c.variable});
  if (c.filter) {
    if (auto name = deeper(**c.filter, inner)) return name;
  }
  return optional_expr(c.map_expr, inner);
}

Unbound map_projection(const E::MapProjection& m, const Scope& scope) {
  if (auto name = require(m.variable, scope)) return name;
  for (const ast::MapProjectionItem& item : m.items) {
    const auto* alias = std::get_if<ast::MapProjectionItem::Alias>(&item.kind);
    // Alias items are the ones whose expression is searched here. Other item kinds are passed
    // over, since the projected variable itself was checked first.
    if (alias == nullptr) continue;
    if (auto name = deeper(alias->expr, scope)) return name;
  }
  return std::nullopt;
}

Unbound reduce(const E::Reduce& r, const Scope& scope) {
  if (auto name = deeper(*r.list_expr, scope)) return name;
  if (auto name = deeper(*r.init, scope)) return name;
  // The accumulator and the loop variable are visible in the body alone. The list and the initial
  // value were checked against the outer scope, so an initial value that reads the accumulator is
  // reported unless that name is also bound outside.
  return deeper(*r.body, with_names(scope, {r.accumulator, r.variable}));
}

Unbound window(const E::WindowFunction& w, const Scope& scope) {
  // PARTITION BY comes before ORDER BY, and both read the outer scope because a window binds no
  // names.
  if (auto name = first_of(w.partition_by, scope)) return name;
  for (const ast::OrderItem& item : w.order_by) {
    if (auto name = deeper(item.expression, scope)) return name;
  }
  return std::nullopt;
}

Unbound two(const Expression& left, const Expression& right, const Scope& scope) {
  if (auto name = deeper(left, scope)) return name;
  return deeper(right, scope);
}

Unbound two(const Predicate& left, const Predicate& right, const Scope& scope) {
  if (auto name = deeper(left, scope)) return name;
  return deeper(right, scope);
}

}  // namespace

namespace detail {

// Types derived from a shared base (the operator structs, the string tests) are named one by
// one: a generic lambda would otherwise win over the base.
std::optional<std::string> first_unbound(const Expression& expr, const NameSet& scope) {
  // Takes the shared base, so one lambda serves the six binary operator structs. The visitor has
  // no catch-all, which means a new expression kind does not compile until it has a branch that
  // accepts it.
  const auto operands = [&scope](const E::Operands& e) { return two(*e.left, *e.right, scope); };
  return std::visit(
      Overloaded{
          [&](const E::PropertyAccess& e) { return require(e.variable, scope); },
          [&](const E::Variable& e) { return require(e.name, scope); },
          [](const E::Literal&) { return Unbound{}; },
          [](const E::Parameter&) { return Unbound{}; },
          [](const E::Star&) { return Unbound{}; },
          [&](const E::FunctionCall& e) { return first_of(e.args, scope); },
          [&](const E::Add& e) { return operands(e); },
          [&](const E::Subtract& e) { return operands(e); },
          [&](const E::Multiply& e) { return operands(e); },
          [&](const E::Divide& e) { return operands(e); },
          [&](const E::Modulo& e) { return operands(e); },
          [&](const E::Concat& e) { return operands(e); },
          [&](const E::IndexAccess& e) { return two(*e.expr, *e.index, scope); },
          [&](const E::Negate& e) { return deeper(*e.operand, scope); },
          [&](const E::IsNull& e) { return deeper(*e.operand, scope); },
          [&](const E::IsNotNull& e) { return deeper(*e.operand, scope); },
          [&](const E::ExprPropertyAccess& e) { return deeper(*e.expr, scope); },
          [&](const E::ListLiteral& e) { return first_of(e.items, scope); },
          [&](const E::MapLiteral& e) {
            // The search covers the value of each entry; the key is not looked up as a variable.
            for (const auto& entry : e.entries) {
              if (auto name = deeper(entry.second, scope)) return name;
            }
            return Unbound{};
          },
          [&](const E::Case& e) { return case_expr(e, scope); },
          [&](const E::ListComprehension& e) { return comprehension(e, scope); },
          [&](const E::ListSlice& e) {
            if (auto name = deeper(*e.expr, scope)) return name;
            // Either bound of a slice may be absent, as in `list[1..]`, where the end adds nothing
            // to check.
            if (auto name = optional_expr(e.start, scope)) return name;
            return optional_expr(e.end, scope);
          },
          [&](const E::MapProjection& e) { return map_projection(e, scope); },
          [&](const E::QuantifiedList& e) {
            if (auto name = deeper(*e.list_expr, scope)) return name;
            // The filter sees the quantifier's variable, but the list before it does not. `any(x
            // IN xs WHERE x > y)` with scope {xs} therefore reports y and not x.
            return deeper(*e.filter, with_names(scope, {e.variable}));
          },
          [&](const E::Reduce& e) { return reduce(e, scope); },
          [&](const E::PredicateExpr& e) { return deeper(*e.predicate, scope); },
          [&](const E::WindowFunction& e) { return window(e, scope); },
          [&](const E::CountSubquery& e) { return subquery(e.patterns, e.where_clause, scope); },
      },
      expr.kind);
}

std::optional<std::string> first_unbound(const Predicate& predicate, const NameSet& scope) {
  // As with expressions, the helpers take the base structs while the branches name the derived
  // ones. Binary predicates search the left side first, so `a.x = 1 AND b.x = 2` with an empty
  // scope reports a.
  const auto operands = [&scope](const P::Operands& p) { return two(*p.left, *p.right, scope); };
  const auto string_test = [&scope](const P::StringTest& p) { return two(p.expr, p.pattern, scope); };
  return std::visit(Overloaded{
                        [&](const P::And& p) { return operands(p); },
                        [&](const P::Or& p) { return operands(p); },
                        [&](const P::Xor& p) { return operands(p); },
                        [&](const P::Not& p) { return deeper(*p.operand, scope); },
                        [&](const P::Comparison& p) { return two(p.left, p.right, scope); },
                        [&](const P::StartsWith& p) { return string_test(p); },
                        [&](const P::EndsWith& p) { return string_test(p); },
                        [&](const P::Contains& p) { return string_test(p); },
                        [&](const P::InExpression& p) { return two(p.expr, p.list_expr, scope); },
                        [&](const P::IsNull& p) { return deeper(p.operand, scope); },
                        [&](const P::IsNotNull& p) { return deeper(p.operand, scope); },
                        [&](const P::InLiteralSet& p) { return deeper(p.expr, scope); },
                        [&](const P::In& p) {
                          // The tested expression is searched before the list items, which keeps
                          // the reported name the leftmost one.
                          if (auto name = deeper(p.expr, scope)) return name;
                          return first_of(p.list, scope);
                        },
                        [&](const P::Exists& p) { return subquery(p.patterns, p.where_clause, scope); },
                        [&](const P::LabelCheck& p) { return require(p.variable, scope); },
                    },
                    predicate.kind);
}

}  // namespace detail

// Builds the one message text that all checks in this unit use for a missing variable, so callers
// should come through here to keep the wording the same.
ScopeCheck require_variable(std::string_view name, const Scope& scope) {
  if (scope.contains(std::string(name))) return {};
  return detail::schema_failure(datatypes::SchemaErrorKind::UndefinedVariable,
                                fmt::format("Undefined variable '{}'", name));
}

ScopeCheck validate_expression_scope(const Expression& expr, const Scope& scope) {
  // The name found is known to be missing from this scope. Nested binders only add names to their
  // copies, so what is missing there is missing here too, and require_variable is certain to fail
  // and supply the error.
  if (auto name = first_unbound(expr, scope)) return require_variable(*name, scope);
  return {};
}

ScopeCheck validate_predicate_scope(const Predicate& predicate, const Scope& scope) {
  if (auto name = first_unbound(predicate, scope)) return require_variable(*name, scope);
  return {};
}

void bind_pattern(const ast::Pattern& pattern, Scope& scope) {
  for (const pm::PatternElement& element : pattern.elements) {
    // The spelled-out return type hands back a reference into the element, so the name is not
    // copied just to be tested. It also gives the visit one result type for node and edge elements
    // alike.
    const auto& variable =
        std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, element);
    // Elements without a variable add nothing, and a repeated name is kept once. (a)-[r]->() adds
    // a and r.
    if (variable) scope.insert(*variable);
  }
}

void bind_create_pattern(const ast::CreatePattern& pattern, Scope& scope) {
  for (const ast::CreateElement& element : pattern.elements) {
    const auto& variable =
        std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, element.kind);
    // Same rule as for reading patterns, but the alternatives sit in the element's `kind`. Names
    // already in the scope are accepted without complaint here.
    if (variable) scope.insert(*variable);
  }
}

ScopeCheck validate_set_items(std::span<const ast::SetItem> items, const Scope& scope) {
  // Items are checked in order against an unchanged scope, since SET binds no variables.
  for (const ast::SetItem& item : items) {
    auto checked = std::visit(Overloaded{
                                  [&](const ast::SetItem::Property& p) {
                                    // The target variable is checked before the value, so `SET a.x
                                    // = b.y` with neither bound reports a. A label item has no
                                    // value and needs the target check alone.
                                    if (auto v = require_variable(p.variable, scope); !v) return v;
                                    return validate_expression_scope(p.expression, scope);
                                  },
                                  [&](const ast::SetItem::Map& m) {
                                    if (auto v = require_variable(m.variable, scope); !v) return v;
                                    return validate_expression_scope(m.expression, scope);
                                  },
                                  [&](const ast::SetItem::Label& l) { return require_variable(l.variable, scope); },
                              },
                              item.kind);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
