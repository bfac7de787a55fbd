#pragma once
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// The expression grammar, from the boolean operators down to the atoms. Each operation reads
// from the parser's position, leaves it on the first token it did not use and returns its
// result or an error text; nesting deeper than 512 levels fails with the nesting message.
// Deep recursion continues on a fresh stack when the thread's stack runs low.
namespace ombrel::graph::languages::cypher::parser {

template <typename T>
using Parsed = std::expected<T, std::string>;

// The highest expression nesting a statement may reach.
inline constexpr std::size_t kMaxExpressionDepth = 512;

// The full boolean level, coerced to a predicate: WHERE, HAVING, filters, searched WHEN.
[[nodiscard]] Parsed<ast::Predicate> parse_predicate(CypherParser& p);
// The full boolean level as an expression (predicates arrive as PredicateExpr): RETURN items,
// parenthesised expressions, CASE parts. The caller restores `depth`.
[[nodiscard]] Parsed<ast::Expression> parse_boolean_or_expression(CypherParser& p);
// Arithmetic, concatenation, IS [NOT] NULL and below; no comparison or boolean operator
// unless parenthesised: call arguments, list items, bounds, ORDER BY, LIMIT, SKIP, UNWIND.
[[nodiscard]] Parsed<ast::Expression> parse_expression(CypherParser& p);
// One ORDER BY item: an expression, ASC or DESC, NULLS FIRST or NULLS LAST.
[[nodiscard]] Parsed<ast::OrderItem> parse_order_item(CypherParser& p);
// The bracketed list after IN.
[[nodiscard]] Parsed<std::vector<ast::Expression>> parse_list_expression(CypherParser& p);
// One atom: a literal, parameter, variable, property access, parenthesised expression, list,
// map, call or special form (CASE, comprehensions, projections, reduce, quantifiers, EXISTS,
// COUNT { }, size of a pattern).
[[nodiscard]] Parsed<ast::Expression> parse_primary_expression_inner(CypherParser& p);
// Whether the "(" at the position opens a pattern such as (n:L), (n)-->, ()<-; looks only.
bool looks_like_pattern_start(const CypherParser& p);

// An expression as a condition: IS [NOT] NULL and wrapped predicates unwrap; anything else e
// becomes e <> false.
ast::Predicate to_predicate(ast::Expression expr);

}  // namespace ombrel::graph::languages::cypher::parser
