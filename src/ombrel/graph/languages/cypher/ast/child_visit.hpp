#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"

// One level of an in-place walk over expressions and predicates: the rewrites of query
// preparation recurse through these, stopping at their first error.
namespace ombrel::graph::languages::cypher::ast {

using WalkStatus = std::expected<void, std::string>;

// What a walk does with each direct child. An empty `patterns` skips the patterns of EXISTS
// and COUNT subqueries.
struct ChildVisitor {
  std::function<WalkStatus(Expression&)> expression;
  std::function<WalkStatus(Predicate&)> predicate;
  std::function<WalkStatus(std::vector<Pattern>&)> patterns;
};

// Hands every direct child expression, predicate and subquery pattern list of `expr` to
// `visitor`, in written order; the first error ends the walk and is returned.
WalkStatus visit_children(Expression& expr, const ChildVisitor& visitor);
// The same for a predicate; a label check has no children.
WalkStatus visit_children(Predicate& predicate, const ChildVisitor& visitor);

}  // namespace ombrel::graph::languages::cypher::ast
