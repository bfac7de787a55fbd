/*
 * Recursive descent from tokens to expression trees, one function per precedence level: OR, XOR,
 * AND, NOT, a single condition, additive, multiplicative, unary, postfix. Loops that build
 * left-nested trees take one level per turn from the shared counter p.depth, since the tree
 * deepens by one. Functions that finish an operand put the counter back, while the OR, AND,
 * multiplicative and postfix loops leave their entries for the caller to undo. Boolean operands
 * pass through to_predicate and return wrapped as PredicateExpr, so one expression type travels
 * through all levels.
 */
#include "ombrel/graph/languages/cypher/parser/expression.hpp"

#include <optional>

#include <fmt/format.h>

#include "common/stack_guard.hpp"
#include "ombrel/graph/core/pattern_matching/parser.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/expression_support.hpp"
#include "ombrel/graph/languages/cypher/parser/match_pattern.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

using ast::Expression;
using ast::Predicate;
using detail::enter;
using detail::make;
using detail::wrap;

Parsed<Expression> parse_xor_level(CypherParser& p);
Parsed<Expression> parse_and_level(CypherParser& p);
Parsed<Expression> parse_not_level(CypherParser& p);
Parsed<Expression> parse_multiplicative_chain(CypherParser& p);
Parsed<Expression> parse_unary_expression(CypherParser& p);
Parsed<Expression> parse_postfix_chain(CypherParser& p, Expression expr);

template <typename Op>
Expression binary_predicate(Expression left, Expression right) {
  return wrap(Predicate{Op{{to_predicate(std::move(left)), to_predicate(std::move(right))}}});
}

// Folds to the left: a OR b OR c becomes Or(Or(a, b), c) and leaves p.depth two above where it
// began. The caller resets the counter, as parse_predicate does.
Parsed<Expression> parse_or_chain(CypherParser& p) {
  auto result = parse_xor_level(p);
  if (!result) return result;
  while (p.eat(TokenKind::Or)) {
    OMBREL_PARSE_VOID(enter(p));
    OMBREL_PARSE(right, parse_xor_level(p));
    *result = binary_predicate<Predicate::Or>(std::move(*result), std::move(*right));
  }
  return result;
}

// XOR over the AND level: the AND level's entries are undone after each operand, the XOR
// entries when the chain ends.
Parsed<Expression> parse_xor_level(CypherParser& p) {
  const std::size_t start = p.depth;
  auto result = parse_and_level(p);
  if (!result) return result;
  p.depth = start;
  while (p.eat(TokenKind::Xor)) {
    OMBREL_PARSE_VOID(enter(p));
    // Going back to held drops what an AND chain inside the operand added, so a XOR b AND c AND d
    // XOR e holds two levels at the end, not four.
    const std::size_t held = p.depth;
    OMBREL_PARSE(right, parse_and_level(p));
    p.depth = held;
    *result = binary_predicate<Predicate::Xor>(std::move(*result), std::move(*right));
  }
  p.depth = start;
  return result;
}

// AND entries are not undone here; parse_xor_level does that after both of its calls.
Parsed<Expression> parse_and_level(CypherParser& p) {
  auto result = parse_not_level(p);
  if (!result) return result;
  while (p.eat(TokenKind::And)) {
    OMBREL_PARSE_VOID(enter(p));
    OMBREL_PARSE(right, parse_not_level(p));
    *result = binary_predicate<Predicate::And>(std::move(*result), std::move(*right));
  }
  return result;
}

// n:A:B:C as And(And(A, B), C); the left operand is the bare variable n.
Parsed<Expression> parse_label_chain(CypherParser& p, const std::string& variable) {
  // The finished chain is one operand for the level above, so its entries are given back at the
  // end. For n:A:B:C the two And nodes hold two levels while the loop runs.
  const std::size_t start = p.depth;
  const auto label_check = [&]() -> Parsed<Predicate> {
    OMBREL_PARSE(label, p.expect_label_name("label name after ':'"));
    return Predicate{Predicate::LabelCheck{variable, std::move(label->text), std::move(label->param)}};
  };
  ++p.pos;  // the first colon
  OMBREL_PARSE(first, label_check());
  Predicate result = std::move(*first);
  while (p.eat(TokenKind::Colon)) {
    OMBREL_PARSE_VOID(enter(p));
    OMBREL_PARSE(next, label_check());
    result = Predicate{Predicate::And{{std::move(result), std::move(*next)}}};
  }
  p.depth = start;
  return wrap(std::move(result));
}

std::optional<ast::ComparisonOp> comparison_op(TokenKind kind) {
  using ast::ComparisonOp;
  switch (kind) {
    case TokenKind::Equals: return ComparisonOp::Equals;
    case TokenKind::NotEquals: return ComparisonOp::NotEquals;
    case TokenKind::LessThan: return ComparisonOp::LessThan;
    case TokenKind::LessThanEquals: return ComparisonOp::LessThanEq;
    case TokenKind::GreaterThan: return ComparisonOp::GreaterThan;
    case TokenKind::GreaterThanEquals: return ComparisonOp::GreaterThanEq;
    case TokenKind::RegexMatch: return ComparisonOp::RegexMatch;
    default: return std::nullopt;
  }
}

// Expects the position on the test's keyword. With two_words set a WITH token must follow. The
// pattern is a parse_expression, so a CONTAINS b + c takes the whole sum as its right side.
template <typename Test>
Parsed<Expression> string_test(CypherParser& p, Expression left, bool two_words) {
  ++p.pos;
  if (two_words) OMBREL_PARSE_VOID(p.expect(TokenKind::With));
  OMBREL_PARSE(pattern, parse_expression(p));
  return wrap(Predicate{Test{{std::move(left), std::move(*pattern)}}});
}

// The one comparison, membership test, string test or label chain after a left operand.
Parsed<Expression> parse_condition_tail(CypherParser& p, Expression left) {
  const CypherToken* next = p.peek();
  if (next == nullptr) return left;
  switch (next->kind) {
    case TokenKind::Colon:
      // A label test needs a bare variable. After any other operand the colon is left unread for
      // the caller.
      if (const auto* v = std::get_if<Expression::Variable>(&left.kind)) return parse_label_chain(p, v->name);
      return left;
    case TokenKind::In: {
      ++p.pos;
      if (p.at(TokenKind::LBracket)) {
        OMBREL_PARSE(list, parse_list_expression(p));
        return wrap(Predicate{Predicate::In{std::move(left), std::move(*list)}});
      }
      OMBREL_PARSE(list_expr, parse_expression(p));
      return wrap(Predicate{Predicate::InExpression{std::move(left), std::move(*list_expr)}});
    }
    case TokenKind::StartsWith: return string_test<Predicate::StartsWith>(p, std::move(left), true);
    case TokenKind::EndsWith: return string_test<Predicate::EndsWith>(p, std::move(left), true);
    case TokenKind::Contains: return string_test<Predicate::Contains>(p, std::move(left), false);
    default: break;
  }
  // Nothing loops here, so in a = b = c the second = stays unread after the comparison of a and b.
  const auto op = comparison_op(next->kind);
  if (!op) return left;
  ++p.pos;
  OMBREL_PARSE(right, parse_expression(p));
  return wrap(Predicate{Predicate::Comparison{std::move(left), *op, std::move(*right)}});
}

// Whether a comparison, membership test, string test or label chain may follow.
bool condition_may_follow(const CypherParser& p) {
  // These kinds have to match the cases of parse_condition_tail: that function is reached only
  // after a yes here, so an operator added there alone would stay unread.
  const CypherToken* next = p.peek();
  if (next == nullptr) return false;
  switch (next->kind) {
    case TokenKind::Colon: case TokenKind::In: case TokenKind::StartsWith:
    case TokenKind::EndsWith: case TokenKind::Contains:
      return true;
    default:
      return comparison_op(next->kind).has_value();
  }
}

// NOT takes a whole condition, so NOT a = b negates the comparison. A run of NOTs recurses once
// per word, hence the call through guarded.
Parsed<Expression> parse_not_level(CypherParser& p) {
  if (p.eat(TokenKind::Not)) {
    OMBREL_PARSE_VOID(enter(p));
    OMBREL_PARSE(operand, detail::guarded(p, parse_not_level));
    --p.depth;
    return wrap(Predicate{Predicate::Not{to_predicate(std::move(*operand))}});
  }
  // A ( can also open a parenthesised expression, so this check has to come before
  // parse_expression. The pattern becomes an Exists with one pattern in group 0 and no WHERE.
  if (p.at(TokenKind::LParen) && looks_like_pattern_start(p)) {
    OMBREL_PARSE(text, extract_pattern_string(p));
    OMBREL_PARSE(pattern, core::pattern_matching::parse_pattern(*text));
    return wrap(Predicate{Predicate::Exists{{std::move(*pattern)}, {0}, std::nullopt}});
  }
  auto left = parse_expression(p);
  if (!left || !condition_may_follow(p)) return left;
  return parse_condition_tail(p, std::move(*left));
}

// A Dash before "[" or before "-" ">" opens a relationship, not a subtraction.
bool dash_is_operator(const CypherParser& p) {
  if (p.at_ahead(1, TokenKind::LBracket)) return false;
  // In a - -1 the third token is no >, so the first dash subtracts and the second negates.
  return !(p.at_ahead(1, TokenKind::Dash) && p.at_ahead(2, TokenKind::GreaterThan));
}

template <typename Op>
Expression binary(Expression left, Expression right) {
  return make(Op{{std::move(left), std::move(right)}});
}

using Combine = Expression (*)(Expression, Expression);

// Looks without consuming. An empty result ends the loop in parse_expression, and a dash that
// opens a relationship is thereby left for the caller.
std::optional<Combine> additive_op(const CypherParser& p) {
  if (p.at(TokenKind::Plus)) return binary<Expression::Add>;
  if (p.at(TokenKind::DoublePipe)) return binary<Expression::Concat>;
  if (p.at(TokenKind::Dash) && dash_is_operator(p)) return binary<Expression::Subtract>;
  return std::nullopt;
}

std::optional<Combine> multiplicative_op(const CypherParser& p) {
  if (p.at(TokenKind::Star)) return binary<Expression::Multiply>;
  if (p.at(TokenKind::Slash)) return binary<Expression::Divide>;
  if (p.at(TokenKind::Percent)) return binary<Expression::Modulo>;
  return std::nullopt;
}

// The operand is the whole additive expression: a + b IS NULL tests the sum. After IS and an
// optional NOT, any token but NULL is an error.
Parsed<Expression> parse_null_test(CypherParser& p, Expression operand) {
  if (!p.eat(TokenKind::Is)) return operand;
  const bool negated = p.eat(TokenKind::Not);
  OMBREL_PARSE_VOID(p.expect(TokenKind::Null));
  if (negated) return make(Expression::IsNotNull{std::move(operand)});
  return make(Expression::IsNull{std::move(operand)});
}

// Its entries stay in p.depth; parse_expression clears them after both of its calls.
Parsed<Expression> parse_multiplicative_chain(CypherParser& p) {
  auto result = parse_unary_expression(p);
  if (!result) return result;
  while (const auto combine = multiplicative_op(p)) {
    ++p.pos;
    OMBREL_PARSE_VOID(enter(p));
    OMBREL_PARSE(right, parse_unary_expression(p));
    *result = (*combine)(std::move(*result), std::move(*right));
  }
  return result;
}

// A minus binds tighter than * and looser than a postfix: -a[0] * b becomes Multiply(Negate(a[0]),
// b).
Parsed<Expression> parse_unary_expression(CypherParser& p) {
  if (p.eat(TokenKind::Dash)) {
    OMBREL_PARSE_VOID(enter(p));
    OMBREL_PARSE(operand, detail::guarded(p, parse_unary_expression));
    --p.depth;
    return make(Expression::Negate{std::move(*operand)});
  }
  const std::size_t start = p.depth;
  // Each atom takes a level while it is parsed, which is how nested parentheses use up the limit.
  // The counter is later reset to start, not decremented, because a postfix chain leaves one entry
  // per suffix.
  OMBREL_PARSE_VOID(enter(p));
  OMBREL_PARSE(primary, detail::guarded(p, parse_primary_expression_inner));
  if (!p.at(TokenKind::Dot) && !p.at(TokenKind::LBracket)) {
    p.depth = start;
    return primary;
  }
  OMBREL_PARSE(chained, parse_postfix_chain(p, std::move(*primary)));
  p.depth = start;
  return chained;
}

// The opening [ is already consumed. [i] gives an IndexAccess; [..], [..e], [i..] and [i..e] give
// a ListSlice in which an absent bound stays empty. The level taken here is undone by
// parse_unary_expression.
Parsed<Expression> parse_bracket_suffix(CypherParser& p, Expression expr) {
  using Bound = std::optional<common::Box<Expression>>;
  OMBREL_PARSE_VOID(enter(p));
  if (p.eat(TokenKind::DotDot)) {
    if (p.eat(TokenKind::RBracket)) return make(Expression::ListSlice{std::move(expr), {}, {}});
    OMBREL_PARSE(end, parse_expression(p));
    OMBREL_PARSE_VOID(p.expect(TokenKind::RBracket));
    return make(Expression::ListSlice{std::move(expr), {}, Bound(std::move(*end))});
  }
  OMBREL_PARSE(first, parse_expression(p));
  if (!p.eat(TokenKind::DotDot)) {
    OMBREL_PARSE_VOID(p.expect(TokenKind::RBracket));
    return make(Expression::IndexAccess{std::move(expr), std::move(*first)});
  }
  if (p.eat(TokenKind::RBracket)) {
    return make(Expression::ListSlice{std::move(expr), Bound(std::move(*first)), {}});
  }
  OMBREL_PARSE(end, parse_expression(p));
  OMBREL_PARSE_VOID(p.expect(TokenKind::RBracket));
  return make(Expression::ListSlice{std::move(expr), Bound(std::move(*first)), Bound(std::move(*end))});
}

Parsed<Expression> parse_postfix_chain(CypherParser& p, Expression expr) {
  while (true) {
    if (p.eat(TokenKind::Dot)) {
      OMBREL_PARSE_VOID(enter(p));
      OMBREL_PARSE(name, p.expect_name("property name after '.'"));
      expr = make(Expression::ExprPropertyAccess{std::move(expr), std::move(*name)});
    } else if (p.eat(TokenKind::LBracket)) {
      // expr is moved from during the call and gets a value again from the assignment below; a
      // failure returns before it could be read.
      OMBREL_PARSE(next, parse_bracket_suffix(p, std::move(expr)));
      expr = std::move(*next);
    } else {
      return expr;
    }
  }
}

}  // namespace

namespace detail {

std::string nesting_message() {
  return fmt::format(
      "Expression nesting exceeds {} levels; simplify the query. Long chains of OR'd equality "
      "tests are the usual cause and nest one level per term — rewrite `x = a OR x = b OR ...` "
      "as `x IN [a, b, ...]`, which nests one level however many values the list holds.",
      kMaxExpressionDepth);
}

// The check precedes the increment, so a refused call leaves p.depth unchanged: at 511 the call
// succeeds, at 512 it fails. A level taken stays taken until the caller gives it back.
std::expected<void, std::string> enter(CypherParser& p) {
  if (p.depth >= kMaxExpressionDepth) return std::unexpected(nesting_message());
  ++p.depth;
  return {};
}

std::expected<Expression, std::string> guarded(
    CypherParser& p, std::expected<Expression, std::string> (*step)(CypherParser&)) {
  // With enough stack left the step is a plain call. Otherwise its outcome comes back through
  // result, which is read only after call_with_stack has returned true.
  if (common::stack_is_ample()) return step(p);
  std::optional<std::expected<Expression, std::string>> result;
  if (!common::call_with_stack([&] { result = step(p); })) return std::unexpected(nesting_message());
  return std::move(*result);
}

}  // namespace detail

Predicate to_predicate(Expression expr) {
  // The three condition kinds are tested before the general case; falling through would turn x IS
  // NULL into (x IS NULL) <> false.
  if (auto* is_null = std::get_if<Expression::IsNull>(&expr.kind)) {
    return Predicate{Predicate::IsNull{std::move(*is_null->operand)}};
  }
  if (auto* not_null = std::get_if<Expression::IsNotNull>(&expr.kind)) {
    return Predicate{Predicate::IsNotNull{std::move(*not_null->operand)}};
  }
  if (auto* wrapped = std::get_if<Expression::PredicateExpr>(&expr.kind)) {
    return std::move(*wrapped->predicate);
  }
  return Predicate{Predicate::Comparison{std::move(expr), ast::ComparisonOp::NotEquals,
                                         make(Expression::Literal{datatypes::Value::boolean(false)})}};
}

Parsed<Predicate> parse_predicate(CypherParser& p) {
  const std::size_t start = p.depth;
  auto expr = parse_boolean_or_expression(p);
  // Restored before the outcome is examined, so a failed parse gives back its levels too.
  p.depth = start;
  if (!expr) return std::unexpected(std::move(expr.error()));
  return to_predicate(std::move(*expr));
}

Parsed<Expression> parse_boolean_or_expression(CypherParser& p) { return parse_or_chain(p); }

Parsed<Expression> parse_expression(CypherParser& p) {
  const std::size_t start = p.depth;
  auto result = parse_multiplicative_chain(p);
  if (!result) return result;
  // In a * b * c + d the product takes two levels; they are dropped here, so the + holds just one.
  p.depth = start;
  while (const auto combine = additive_op(p)) {
    ++p.pos;
    OMBREL_PARSE_VOID(enter(p));
    const std::size_t held = p.depth;
    OMBREL_PARSE(right, parse_multiplicative_chain(p));
    p.depth = held;
    *result = (*combine)(std::move(*result), std::move(*right));
  }
  p.depth = start;
  if (!p.at(TokenKind::Is)) return result;
  return parse_null_test(p, std::move(*result));
}

Parsed<ast::OrderItem> parse_order_item(CypherParser& p) {
  OMBREL_PARSE(expr, parse_expression(p));
  ast::OrderItem item{std::move(*expr), true, std::nullopt};
  if (p.eat(TokenKind::Desc)) {
    item.ascending = false;
  } else {
    // ASC restates the default, so it is consumed and the result ignored.
    p.eat(TokenKind::Asc);
  }
  if (!p.eat(TokenKind::Nulls)) return item;
  if (p.eat_soft_word("first")) {
    item.nulls = ast::NullsPlacement::First;
  } else if (p.eat_soft_word("last")) {
    item.nulls = ast::NullsPlacement::Last;
  } else {
    // There is no token to dereference at the end of input, so that case goes into the message as
    // an empty optional.
    const std::optional<CypherToken> next = p.at_end() ? std::nullopt : std::optional(*p.peek());
    return std::unexpected(fmt::format("Expected FIRST or LAST after NULLS in ORDER BY, found {}",
                                       debug_string(next)));
  }
  return item;
}

Parsed<std::vector<Expression>> parse_list_expression(CypherParser& p) {
  OMBREL_PARSE_VOID(p.expect(TokenKind::LBracket));
  std::vector<Expression> items;
  if (p.eat(TokenKind::RBracket)) return items;
  // parse_expression gives its levels back, so all items start at the same depth and a long list
  // costs no more nesting than its deepest item. The advice in nesting_message rests on this.
  do {
    OMBREL_PARSE(item, parse_expression(p));
    items.push_back(std::move(*item));
  } while (p.eat(TokenKind::Comma));
  OMBREL_PARSE_VOID(p.expect(TokenKind::RBracket));
  return items;
}

}  // namespace ombrel::graph::languages::cypher::parser
