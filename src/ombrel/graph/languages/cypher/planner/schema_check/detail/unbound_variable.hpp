#pragma once
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::detail {

// The first variable the expression reads that `scope` lacks, in the order the scope check
// visits them; nested binders (comprehensions, quantifiers, reduce, COUNT and EXISTS patterns)
// add their own names to a copy of the scope.
std::optional<std::string> first_unbound(const ast::Expression& expr, const NameSet& scope);
std::optional<std::string> first_unbound(const ast::Predicate& predicate, const NameSet& scope);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::detail
