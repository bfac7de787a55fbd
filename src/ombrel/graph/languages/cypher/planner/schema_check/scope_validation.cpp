/*
 * Walks the clauses of a query in order with a set of visible names and stops at the first failed
 * check. ClauseScope holds that set and picks a handler by clause kind; a handler checks
 * expressions against the set and adds the names its clause binds, so clauses must be fed in query
 * order. UNION, FOREACH and CALL { } bodies go back through validate_nested into a walk of their
 * own, which starts from a set chosen by the handler. Two more facts travel between clauses: what
 * an ORDER BY may sort on after a RETURN, and whether the last WITH left unaliased aggregates.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/scope_validation.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/aggregate_order_scope.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

using common::Overloaded;
using detail::AggregateOrderScope;

// Declared ahead because the recursion is mutual: ClauseScope reaches it through validate_nested,
// and its body needs the complete ClauseScope.
ScopeCheck validate_clauses(std::span<const ast::Clause> clauses, const Scope& initial);

// Nested bodies enter here and not through validate_clauses directly, because the recursion is as
// deep as the query nests and with_stack guards the call stack.
ScopeCheck validate_nested(std::span<const ast::Clause> clauses, const Scope& initial) {
  return common::with_stack([&] { return validate_clauses(clauses, initial); });
}

ScopeCheck validate_each(std::span<const ast::Expression> exprs, const Scope& scope) {
  for (const ast::Expression& expr : exprs) {
    if (auto checked = validate_expression_scope(expr, scope); !checked) return checked;
  }
  return {};
}

constexpr std::string_view kAggregateInCase =
    "an aggregate inside CASE is not supported: compute it in a WITH first, e.g. WITH count(*) AS n RETURN CASE WHEN "
    "n > 0 \u2026";

// The grouping computes the aggregates of an item's values, never those a CASE tests, so such an
// item is refused before any row is read: over no rows as over many. A WITH that left
// unaliased aggregate columns lets the test read them by their text.
ScopeCheck validate_items(std::span<const ast::ReturnItem> items, const Scope& scope, bool aggregate_columns) {
  for (const ast::ReturnItem& item : items) {
    if (auto checked = validate_expression_scope(item.expression, scope); !checked) return checked;
    // Checked after the item's variables, so an undefined variable in the same item is the failure
    // reported. Items go left to right: a refusal in the first item hides an undefined variable in
    // the second.
    if (!aggregate_columns && ast::has_aggregate_in_case_test(item.expression)) {
      return std::unexpected(datatypes::OmError{datatypes::OmError::CypherExecution{std::string(kAggregateInCase), {}}});
    }
  }
  return {};
}

// The name a RETURN or WITH item makes visible: its alias, else a bare variable's name.
const std::string* item_output_name(const ast::ReturnItem& item) {
  // An unaliased expression such as n.age gives null, so it adds no name to a scope. The pointer
  // refers into the item and lives only as long as the item does.
  if (item.alias) return &*item.alias;
  if (const auto* v = std::get_if<ast::Expression::Variable>(&item.expression.kind)) return &v->name;
  return nullptr;
}

// One clause walk: the scope grows clause by clause; an aggregating RETURN leaves its order
// scope for an ORDER BY that follows through SKIP and LIMIT only.
class ClauseScope {
 public:
  // Keeps a reference to `initial` and a copy of it: the caller's set must outlive the walk, and
  // it is never changed by it.
  explicit ClauseScope(const Scope& initial) : initial_(initial), scope_(initial) {}

  ScopeCheck clause(const ast::Clause& clause) {
    const bool keeps_order = std::holds_alternative<ast::OrderByClause>(clause.form) ||
                             std::holds_alternative<ast::SkipClause>(clause.form) ||
                             std::holds_alternative<ast::LimitClause>(clause.form);
    // Runs before the handler, since a RETURN sets the order scope again inside its own. In
    // RETURN, SKIP, ORDER BY the scope survives to the ORDER BY; a WITH in between drops it.
    if (!keeps_order) order_scope_.reset();
    return std::visit(
        Overloaded{
            [&](const ast::MatchClause& c) { return match(c); },
            [&](const ast::OptionalMatchClause& c) { return match(c); },
            [&](const ast::WhereClause& c) { return validate_predicate_scope(c.predicate, scope_); },
            [&](const ast::ReturnClause& c) { return return_clause(c); },
            [&](const ast::WithClause& c) { return with(c); },
            [&](const ast::OrderByClause& c) { return order_by(c); },
            [&](const ast::SkipClause& c) { return validate_expression_scope(c.count, scope_); },
            [&](const ast::LimitClause& c) { return validate_expression_scope(c.count, scope_); },
            [&](const ast::UnwindClause& c) { return bind_after(c.expression, c.alias); },
            [&](const ast::LoadCsvClause& c) { return bind_after(c.source, c.variable); },
            [&](const ast::UnionClause& c) { return validate_nested(c.query->clauses, initial_); },
            [&](const ast::CreateClause& c) { return create(c.patterns); },
            [&](const ast::MergeClause& c) { return merge(c); },
            [&](const ast::SetClause& c) { return validate_set_items(c.items, scope_); },
            [&](const ast::DeleteClause& c) { return validate_each(c.expressions, scope_); },
            [&](const ast::RemoveClause& c) { return remove(c); },
            [&](const ast::Foreach& c) { return for_each_clause(c); },
            [&](const ast::CallClause& c) { return call(c); },
            [&](const ast::CallSubquery& c) { return call_subquery(c); },
            [](const auto&) { return ScopeCheck{}; },
        },
        clause.form);
  }

 private:
  // Patterns and path variables are bound before the WHERE is checked, so its predicate may read
  // any of them.
  ScopeCheck match(const ast::MatchClause& c) {
    for (const ast::Pattern& pattern : c.patterns) bind_pattern(pattern, scope_);
    for (const ast::PathAssignment& path : c.path_assignments) scope_.insert(path.variable);
    if (!c.where_clause) return {};
    return validate_predicate_scope(c.where_clause->predicate, scope_);
  }

  // Aliases go into a copy only after all items have passed, so an item can't read a sibling's
  // alias: RETURN 1 AS a, a + 1 AS b fails unless `a` was bound earlier. HAVING and later clauses
  // see the old names as well as the aliases.
  ScopeCheck return_clause(const ast::ReturnClause& c) {
    if (auto checked = validate_items(c.items, scope_, aggregate_columns_); !checked) return checked;
    Scope after = scope_;
    for (const ast::ReturnItem& item : c.items) {
      if (item.alias) after.insert(*item.alias);
    }
    if (c.having) {
      if (auto checked = validate_predicate_scope(*c.having, after); !checked) return checked;
    }
    scope_ = std::move(after);
    order_scope_ = detail::aggregate_order_scope(c);
    return {};
  }

  ScopeCheck with(const ast::WithClause& c) {
    if (auto checked = validate_items(c.items, scope_, aggregate_columns_); !checked) return checked;
    // Set after validate_items, which needs the value left by the previous WITH: the items of this
    // one read that WITH's columns.
    aggregate_columns_ = std::ranges::any_of(c.items, [](const ast::ReturnItem& item) {
      return !item.alias && ast::is_aggregate_expression(item.expression);
    });
    // A WITH replaces the scope where other clauses extend it. After binding a and b, WITH a
    // leaves only a, while a star item keeps both.
    Scope next = std::ranges::any_of(c.items, detail::is_star_item) ? scope_ : Scope{};
    for (const ast::ReturnItem& item : c.items) {
      if (const std::string* name = item_output_name(item)) next.insert(*name);
    }
    scope_ = std::move(next);
    if (!c.where_clause) return {};
    // The WHERE sees the new scope only: WITH a.x AS x WHERE a.y > 1 fails on `a`.
    return validate_predicate_scope(c.where_clause->predicate, scope_);
  }

  // All items are checked for undefined variables before the grouping rule is applied, so an
  // undefined variable in the last item is reported ahead of an earlier item that breaks that
  // rule.
  ScopeCheck order_by(const ast::OrderByClause& c) {
    for (const ast::OrderItem& item : c.items) {
      if (auto checked = validate_expression_scope(item.expression, scope_); !checked) return checked;
    }
    if (!order_scope_) return {};
    return detail::check_order_after_aggregate(c, *order_scope_);
  }

  ScopeCheck bind_after(const ast::Expression& source, const std::string& variable) {
    // The source is checked before the name is bound: UNWIND x AS x passes only if x was already
    // visible.
    if (auto checked = validate_expression_scope(source, scope_); !checked) return checked;
    scope_.insert(variable);
    return {};
  }

  // A later element may read the variable of an earlier one of the same pattern.
  ScopeCheck create_pattern(const ast::CreatePattern& pattern) {
    // All names of the pattern are bound before its first property value is checked.
    bind_create_pattern(pattern, scope_);
    for (const ast::CreateElement& element : pattern.elements) {
      const ast::PropertyList& properties =
          std::visit([](const auto& e) -> const ast::PropertyList& { return e.properties; }, element.kind);
      for (const auto& entry : properties) {
        if (auto checked = validate_expression_scope(entry.second, scope_); !checked) return checked;
      }
    }
    return {};
  }

  ScopeCheck create(std::span<const ast::CreatePattern> patterns) {
    // Names are bound pattern by pattern: (a), (b {x: a.y}) passes, while with the two swapped a.y
    // fails unless `a` was bound before.
    for (const ast::CreatePattern& pattern : patterns) {
      if (auto checked = create_pattern(pattern); !checked) return checked;
    }
    return {};
  }

  // The pattern comes first because both SET lists may read its variables. Both lists are checked,
  // as only execution decides between creating and matching.
  ScopeCheck merge(const ast::MergeClause& c) {
    if (auto checked = create_pattern(c.pattern); !checked) return checked;
    if (c.on_create) {
      if (auto checked = validate_set_items(*c.on_create, scope_); !checked) return checked;
    }
    if (!c.on_match) return {};
    return validate_set_items(*c.on_match, scope_);
  }

  ScopeCheck remove(const ast::RemoveClause& c) {
    for (const ast::RemoveItem& item : c.items) {
      const std::string& variable =
          std::visit([](const auto& i) -> const std::string& { return i.variable; }, item.kind);
      if (auto checked = require_variable(variable, scope_); !checked) return checked;
    }
    return {};
  }

  ScopeCheck for_each_clause(const ast::Foreach& c) {
    if (auto checked = validate_expression_scope(c.list, scope_); !checked) return checked;
    // The loop variable goes into a copy, after the list was checked without it, so neither it nor
    // a name bound in the body is visible after the FOREACH.
    Scope body = scope_;
    body.insert(c.variable);
    return validate_nested(c.body, body);
  }

  ScopeCheck call(const ast::CallClause& c) {
    for (const auto& parameter : c.parameters) {
      if (auto checked = validate_expression_scope(parameter.second, scope_); !checked) return checked;
    }
    // Bound after the parameters, which therefore can't read what the call yields. YIELD x AS y
    // makes y visible and not x.
    for (const ast::YieldItem& item : c.yield_items) scope_.insert(item.alias.value_or(item.name));
    return {};
  }

  ScopeCheck call_subquery(const ast::CallSubquery& c) {
    Scope imported;
    for (const std::string& name : c.import) {
      // An import must be visible outside, and it is then the only kind of outer name the body
      // starts with.
      if (auto checked = require_variable(name, scope_); !checked) return checked;
      imported.insert(name);
    }
    const std::vector<ast::Clause>& body = c.body->clauses;
    if (auto checked = validate_nested(body, imported); !checked) return checked;
    // Searched from the end because ORDER BY, SKIP or LIMIT may follow the RETURN. A body without
    // a RETURN adds no name to the outer scope.
    const auto last_return = std::ranges::find_if(body.rbegin(), body.rend(), [](const ast::Clause& clause) {
      return std::holds_alternative<ast::ReturnClause>(clause.form);
    });
    if (last_return == body.rend()) return {};
    const auto* ret = &std::get<ast::ReturnClause>(last_return->form);
    for (const ast::ReturnItem& item : ret->items) {
      if (const std::string* name = item_output_name(item)) scope_.insert(*name);
    }
    return {};
  }

  // Kept apart from scope_ because a UNION's right side starts again from here, without the names
  // bound on the left.
  const Scope& initial_;
  Scope scope_;
  std::optional<AggregateOrderScope> order_scope_;
  bool aggregate_columns_ = false;  // the last WITH left an aggregate under its text
};

ScopeCheck validate_clauses(std::span<const ast::Clause> clauses, const Scope& initial) {
  // A fresh walk per clause list keeps the order scope and the aggregate flag of an outer query
  // out of its nested bodies.
  ClauseScope walk(initial);
  for (const ast::Clause& clause : clauses) {
    if (auto checked = walk.clause(clause); !checked) return checked;
  }
  return {};
}

}  // namespace

ScopeCheck validate_scope(const ast::CypherQuery& query, const Scope& initial) {
  return validate_clauses(query.clauses, initial);
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
