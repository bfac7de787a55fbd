#pragma once
#include <expected>
#include <string>
#include <utility>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// Binds `var` to a parse step's result and returns its failure from the enclosing step.
#define OMBREL_PARSE(var, expr) \
  auto var = (expr);            \
  if (!var) return std::unexpected(std::move(var.error()))

#define OMBREL_PARSE_VOID(expr)                             \
  do {                                                      \
    if (auto step_ = (expr); !step_) {                      \
      return std::unexpected(std::move(step_.error()));     \
    }                                                       \
  } while (false)

namespace ombrel::graph::languages::cypher::parser::detail {

// The text of a nesting failure.
std::string nesting_message();

// One more nesting level, or the nesting message when 512 are already held.
std::expected<void, std::string> enter(CypherParser& p);

inline ast::Expression wrap(ast::Predicate predicate) {
  return ast::Expression{ast::Expression::PredicateExpr{std::move(predicate)}};
}

template <typename Kind>
ast::Expression make(Kind kind) {
  return ast::Expression{std::move(kind)};
}

// Runs a parse step through the stack guard; a step that cannot get a stack fails with the
// nesting message.
std::expected<ast::Expression, std::string> guarded(
    CypherParser& p, std::expected<ast::Expression, std::string> (*step)(CypherParser&));

}  // namespace ombrel::graph::languages::cypher::parser::detail
