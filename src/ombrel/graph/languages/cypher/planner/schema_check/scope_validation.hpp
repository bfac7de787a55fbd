#pragma once
#include <expected>
#include <span>
#include <string_view>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

// The check that every variable a query reads was introduced earlier in it, and that an ORDER
// BY after an aggregating RETURN sorts on what the grouping leaves. Failures are Schema errors
// of kind UndefinedVariable; only the first is reported. Query parameters are never checked.
namespace ombrel::graph::languages::cypher::planner::schema_check {

using Scope = NameSet;
using ScopeCheck = std::expected<void, datatypes::OmError>;

// The clauses of `query` in order, starting from a copy of `initial`. Nested scopes (EXISTS,
// COUNT, comprehensions, quantifiers, reduce, FOREACH) are copies that leak nothing; a CALL { }
// body sees only its imported names and a UNION's right side only `initial`.
[[nodiscard]] ScopeCheck validate_scope(const ast::CypherQuery& query, const Scope& initial);
[[nodiscard]] ScopeCheck validate_predicate_scope(const ast::Predicate& predicate, const Scope& scope);
[[nodiscard]] ScopeCheck validate_expression_scope(const ast::Expression& expr, const Scope& scope);
// Fails with "Undefined variable '{name}'" unless the scope holds the name.
[[nodiscard]] ScopeCheck require_variable(std::string_view name, const Scope& scope);
// Adds the variable of every node and relationship element that has one.
void bind_pattern(const ast::Pattern& pattern, Scope& scope);
void bind_create_pattern(const ast::CreatePattern& pattern, Scope& scope);
// Per item: its variable, then the value expression of a property or map item.
[[nodiscard]] ScopeCheck validate_set_items(std::span<const ast::SetItem> items, const Scope& scope);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
