// The atoms of the expression grammar and the special forms that start like one.
#include <fmt/format.h>

#include "ombrel/graph/core/pattern_matching/parser.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/expression_support.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/match_pattern.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

using ast::Expression;
using ast::Predicate;
using datatypes::Value;
using detail::make;
using detail::wrap;

constexpr std::string_view kPropertyName = "property name after '.'";

// Bytes of multi-byte characters lie outside A to Z and pass through unchanged, whatever the
// locale.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Function names lose ASCII capitals, then a leading "ombrel.".
std::string normalised_function_name(std::string_view name) {
  // Lowering first lets the prefix match in any capitalisation: OMBREL.Size becomes size, and so
  // also gets the pattern form in parse_function_call.
  std::string out = lowered(name);
  constexpr std::string_view kPrefix = "ombrel.";
  if (out.starts_with(kPrefix)) out.erase(0, kPrefix.size());
  return out;
}

// An OR-level expression with the nesting counter restored afterwards.
Parsed<Expression> parse_full(CypherParser& p) {
  const std::size_t start = p.depth;
  auto expr = parse_boolean_or_expression(p);
  // Runs on failure as well as success. Without it, siblings such as the WHEN branches of one CASE
  // would add up their nesting.
  p.depth = start;
  return expr;
}

// ".name" steps after a call, parameter or property access; each nests one level, restored
// with the primary's.
Parsed<Expression> wrap_property_steps(CypherParser& p, Expression expr) {
  while (p.eat(TokenKind::Dot)) {
    OMBREL_PARSE_VOID(detail::enter(p));
    OMBREL_PARSE(name, p.expect_name(kPropertyName));
    // The tree grows outwards, one node per step: f().a.b becomes the access of b on the access of
    // a on the call. That is why each step counts as a level.
    expr = make(Expression::ExprPropertyAccess{std::move(expr), std::move(*name)});
  }
  return expr;
}

// Whether the tokens at the position are an identifier followed by `kind`.
bool identifier_then(const CypherParser& p, std::size_t ahead, TokenKind kind) {
  return p.at_ahead(ahead, TokenKind::Identifier) && p.at_ahead(ahead + 1, kind);
}

// Reads at least one item, so callers must deal with an empty list first. A comma must be followed
// by another expression.
Parsed<std::vector<Expression>> parse_expression_list(CypherParser& p) {
  std::vector<Expression> items;
  do {
    OMBREL_PARSE(item, parse_expression(p));
    items.push_back(std::move(*item));
  } while (p.eat(TokenKind::Comma));
  return items;
}

// DISTINCT directly before a closing parenthesis, a comma or the end of input is a variable of
// that name, as in f(distinct). The test mirrors the one in parse_function_call that takes
// DISTINCT as a modifier; the two must stay in step.
Parsed<Expression> parse_call_argument(CypherParser& p) {
  if (p.at(TokenKind::Distinct) &&
      (p.peek(1) == nullptr || p.at_ahead(1, TokenKind::RParen) || p.at_ahead(1, TokenKind::Comma))) {
    const std::size_t index = p.pos++;
    return make(Expression::Variable{p.keyword_text(index)});
  }
  return parse_expression(p);
}

// Entered with the position on OVER, after the call's closing parenthesis. PARTITION BY is
// optional but ORDER BY is required, so rank() OVER () is refused.
Parsed<Expression> parse_window(CypherParser& p, const std::string& name) {
  const std::string window = lowered(name);
  // Checked before OVER is consumed, so the error position stays on that word.
  if (window != "row_number" && window != "rank" && window != "dense_rank") {
    return std::unexpected(fmt::format(
        "OVER clause is only supported for window functions (row_number, rank, dense_rank), not "
        "'{}'",
        name));
  }
  ++p.pos;  // OVER
  OMBREL_PARSE_VOID(p.expect(TokenKind::LParen));
  Expression::WindowFunction result{window, {}, {}};
  if (p.eat(TokenKind::Partition)) {
    OMBREL_PARSE_VOID(p.expect(TokenKind::By));
    OMBREL_PARSE(partition, parse_expression_list(p));
    result.partition_by = std::move(*partition);
  }
  if (!p.eat(TokenKind::Order)) {
    return std::unexpected(std::string("Window function requires ORDER BY in OVER clause"));
  }
  OMBREL_PARSE_VOID(p.expect(TokenKind::By));
  do {
    OMBREL_PARSE(item, parse_order_item(p));
    result.order_by.push_back(std::move(*item));
  } while (p.eat(TokenKind::Comma));
  OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
  return make(std::move(result));
}

Parsed<Expression> parse_function_call(CypherParser& p, std::string_view written) {
  const std::string name = normalised_function_name(written);
  OMBREL_PARSE_VOID(p.expect(TokenKind::LParen));
  // The call's own parenthesis is already consumed, so this one would open a node. size((a)-->(b))
  // counts pattern matches, while size((x)) fails the lookahead and is read as an ordinary call
  // with a parenthesised argument.
  if (name == "size" && p.at(TokenKind::LParen) && looks_like_pattern_start(p)) {
    OMBREL_PARSE(body, parse_pattern_subquery_patterns(p, TokenKind::RParen));
    // The subquery parser stops in front of its terminator, so the closing parenthesis of size is
    // still to be taken here.
    OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
    return make(Expression::CountSubquery{std::move(body->patterns), std::move(body->pattern_groups),
                                          std::nullopt});
  }
  Expression::FunctionCall call{name, {}, false};
  // DISTINCT is a modifier only when an argument follows it: count(DISTINCT x) sets the flag,
  // while f(distinct) leaves the word for parse_call_argument to read as a variable.
  if (p.at(TokenKind::Distinct) && p.peek(1) != nullptr && !p.at_ahead(1, TokenKind::RParen) &&
      !p.at_ahead(1, TokenKind::Comma)) {
    ++p.pos;
    call.distinct = true;
  }
  if (!p.at(TokenKind::RParen)) {
    do {
      OMBREL_PARSE(arg, parse_call_argument(p));
      call.args.push_back(std::move(*arg));
    } while (p.eat(TokenKind::Comma));
  }
  OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
  // count(*) gets past this because the star is parsed as an expression and so counts as one
  // argument; count() has none. The check comes before OVER, so an empty aggregate is refused with
  // or without a window.
  if (call.args.empty() && ast::is_aggregate_function_name(name)) {
    return std::unexpected(fmt::format("{}() requires an argument{}", name,
                                       name == "count" ? " — use count(*) to count rows" : ""));
  }
  if (p.at(TokenKind::Over)) return parse_window(p, name);
  return make(std::move(call));
}

// CASE is already consumed. If WHEN comes next, the conditions are predicates, as in CASE WHEN x >
// 1 THEN 'a' END. Otherwise an operand is read first and each WHEN holds a value, as in CASE x
// WHEN 1 THEN 'a' END.
Parsed<Expression> parse_case(CypherParser& p) {
  Expression::Case result;
  const bool searched = p.at(TokenKind::When);
  if (!searched) {
    OMBREL_PARSE(operand, parse_full(p));
    result.operand = std::move(*operand);
  }
  while (p.eat(TokenKind::When)) {
    ast::CaseCondition condition;
    if (searched) {
      OMBREL_PARSE(predicate, parse_predicate(p));
      condition.kind = std::move(*predicate);
    } else {
      OMBREL_PARSE(value, parse_full(p));
      condition.kind = std::move(*value);
    }
    OMBREL_PARSE_VOID(p.expect(TokenKind::Then));
    OMBREL_PARSE(then, parse_full(p));
    result.when_clauses.emplace_back(std::move(condition), std::move(*then));
  }
  // Reached by CASE x ELSE 1 END, where the loop above never ran.
  if (result.when_clauses.empty()) {
    return std::unexpected(std::string("CASE expression requires at least one WHEN clause"));
  }
  if (p.eat(TokenKind::Else)) {
    OMBREL_PARSE(otherwise, parse_full(p));
    result.else_expr = std::move(*otherwise);
  }
  OMBREL_PARSE_VOID(p.expect(TokenKind::End));
  return make(std::move(result));
}

// EXISTS is already consumed. Braces hold a full subquery with several patterns and an optional
// WHERE; parentheses hold exactly one pattern and no predicate. Both end as the same Exists
// predicate, wrapped as an expression.
Parsed<Expression> parse_exists(CypherParser& p) {
  if (p.at(TokenKind::LBrace)) {
    OMBREL_PARSE(sub, parse_braced_subquery(p));
    return wrap(Predicate{Predicate::Exists{std::move(sub->body.patterns),
                                            std::move(sub->body.pattern_groups),
                                            std::move(sub->where_clause)}});
  }
  if (!p.at(TokenKind::LParen)) return std::unexpected(std::string("Expected '{' or '(' after EXISTS"));
  ++p.pos;
  // The second parenthesis is the pattern's own first node and is not consumed here, since the
  // extracted text must include it.
  if (p.at(TokenKind::LParen)) {
    OMBREL_PARSE(text, extract_pattern_string(p));
    OMBREL_PARSE(pattern, core::pattern_matching::parse_pattern(*text));
    // Pattern extraction has to stop before this parenthesis, which belongs to EXISTS. A comma
    // after the pattern therefore fails here.
    OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
    std::vector<ast::Pattern> patterns;
    patterns.push_back(std::move(*pattern));
    // The single pattern is in MATCH group 0; patterns and group numbers run in parallel.
    return wrap(Predicate{Predicate::Exists{std::move(patterns), {0}, std::nullopt}});
  }
  // Looks for name, dot, name without consuming them, just to pick the more specific message;
  // everything else gets the general one below.
  if (identifier_then(p, 0, TokenKind::Dot) && p.at_ahead(2, TokenKind::Identifier)) {
    return std::unexpected(std::string(
        "exists(n.prop) is Neo4j legacy syntax for property-existence. Use `WHERE n.prop IS NOT "
        "NULL` instead. (For pattern-existence, EXISTS takes a pattern: `EXISTS { "
        "(n)-[:REL]->() }` or `EXISTS((n)-[:REL]->())`.)"));
  }
  return std::unexpected(std::string(
      "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->()). For "
      "property-existence checks, use `WHERE n.prop IS NOT NULL` (Neo4j-style `exists(n.prop)` "
      "is not supported)."));
}

// Reads the form [x IN list WHERE x > 1 | x * 2] from the variable on. The filter and the mapping
// are independent: either, both or neither may be given, and an absent one stays unset.
Parsed<Expression> parse_list_comprehension(CypherParser& p) {
  if (!p.at(TokenKind::Identifier)) {
    if (!p.at_end()) ++p.pos;
    return std::unexpected(std::string("Expected variable name in list comprehension"));
  }
  Expression::ListComprehension result;
  result.variable = p.take().text;
  OMBREL_PARSE_VOID(p.expect(TokenKind::In));
  OMBREL_PARSE(list, parse_expression(p));
  result.list_expr = std::move(*list);
  if (p.eat(TokenKind::Where)) {
    OMBREL_PARSE(filter, parse_predicate(p));
    result.filter = std::move(*filter);
  }
  if (p.eat(TokenKind::Pipe)) {
    OMBREL_PARSE(map, parse_expression(p));
    result.map_expr = std::move(*map);
  }
  OMBREL_PARSE_VOID(p.expect(TokenKind::RBracket));
  return make(std::move(result));
}

Parsed<Expression> parse_list(CypherParser& p) {
  ++p.pos;  // [
  // Must be tested before list items are read. [x IN xs] is a comprehension, not a list holding
  // one membership test; extra parentheses, [(x IN xs)], give the latter because the first token
  // is then no identifier.
  if (identifier_then(p, 0, TokenKind::In)) return parse_list_comprehension(p);
  // The empty list is handled here because parse_expression_list insists on a first item.
  if (p.eat(TokenKind::RBracket)) return make(Expression::ListLiteral{});
  OMBREL_PARSE(items, parse_expression_list(p));
  OMBREL_PARSE_VOID(p.expect(TokenKind::RBracket));
  return make(Expression::ListLiteral{std::move(*items)});
}

// Entries keep their written order, and a repeated key is stored twice rather than refused here.
// {} returns early because the loop demands a key, which also rules out a trailing comma.
Parsed<Expression> parse_map_literal(CypherParser& p) {
  ++p.pos;  // {
  Expression::MapLiteral result;
  if (p.eat(TokenKind::RBrace)) return make(std::move(result));
  do {
    OMBREL_PARSE(key, p.expect_name("key name in map literal"));
    OMBREL_PARSE_VOID(p.expect(TokenKind::Colon));
    OMBREL_PARSE(value, parse_expression(p));
    result.entries.emplace_back(std::move(*key), std::move(*value));
  } while (p.eat(TokenKind::Comma));
  OMBREL_PARSE_VOID(p.expect(TokenKind::RBrace));
  return make(std::move(result));
}

// Reads one of three forms, as in n {.*, .name, age: n.age + 1}: all properties, one property
// under its own name, or a key with an expression. A leading dot decides between the first two and
// the last.
Parsed<ast::MapProjectionItem> parse_projection_item(CypherParser& p) {
  using Item = ast::MapProjectionItem;
  if (p.eat(TokenKind::Dot)) {
    if (p.eat(TokenKind::Star)) return Item{Item::AllProperties{}};
    OMBREL_PARSE(name, p.expect_name("property name or '*' after '.' in map projection"));
    return Item{Item::Property{std::move(*name)}};
  }
  OMBREL_PARSE(key, p.expect_name("property name or .property in map projection"));
  OMBREL_PARSE_VOID(p.expect(TokenKind::Colon));
  OMBREL_PARSE(value, parse_expression(p));
  return Item{Item::Alias{std::move(*key), std::move(*value)}};
}

Parsed<Expression> parse_map_projection(CypherParser& p, std::string variable) {
  OMBREL_PARSE_VOID(p.expect(TokenKind::LBrace));
  Expression::MapProjection result{std::move(variable), {}};
  while (!p.eat(TokenKind::RBrace)) {
    // A comma is required before every item but the first. n {} gives an empty projection, while n
    // {.a, } fails because an item must follow the comma.
    if (!result.items.empty()) OMBREL_PARSE_VOID(p.expect(TokenKind::Comma));
    OMBREL_PARSE(item, parse_projection_item(p));
    result.items.push_back(std::move(*item));
  }
  return make(std::move(result));
}

// Reads (total = 0, x IN list | total + x) after the word reduce. Each part is required and the
// order is fixed.
Parsed<Expression> parse_reduce_expr(CypherParser& p) {
  OMBREL_PARSE_VOID(p.expect(TokenKind::LParen));
  if (p.at_end()) return std::unexpected(std::string("Expected accumulator name after reduce(, got end of input"));
  const CypherToken& accumulator = p.take();
  if (accumulator.kind != TokenKind::Identifier) {
    return std::unexpected(
        fmt::format("Expected accumulator name after reduce(, got {}", describe_token(accumulator)));
  }
  Expression::Reduce result;
  result.accumulator = accumulator.text;
  OMBREL_PARSE_VOID(p.expect(TokenKind::Equals));
  OMBREL_PARSE(init, parse_expression(p));
  result.init = std::move(*init);
  OMBREL_PARSE_VOID(p.expect(TokenKind::Comma));
  // A null pointer stands for the end of input, so one check and one message cover both a missing
  // and a wrong token.
  const CypherToken* variable = p.at_end() ? nullptr : &p.take();
  if (variable == nullptr || variable->kind != TokenKind::Identifier) {
    return std::unexpected(
        fmt::format("Expected iteration variable in reduce(), got {}", describe_token_opt(variable)));
  }
  result.variable = variable->text;
  OMBREL_PARSE_VOID(p.expect(TokenKind::In));
  OMBREL_PARSE(list, parse_expression(p));
  result.list_expr = std::move(*list);
  OMBREL_PARSE_VOID(p.expect(TokenKind::Pipe));
  OMBREL_PARSE(body, parse_expression(p));
  result.body = std::move(*body);
  OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
  return make(std::move(result));
}

// Reads (x IN list WHERE predicate) after the quantifier word. WHERE is required here, unlike in a
// list comprehension.
Parsed<Expression> parse_list_quantifier_expr(CypherParser& p, ast::ListQuantifier quantifier) {
  OMBREL_PARSE_VOID(p.expect(TokenKind::LParen));
  const CypherToken* variable = p.at_end() ? nullptr : &p.take();
  if (variable == nullptr || variable->kind != TokenKind::Identifier) {
    return std::unexpected(
        fmt::format("Expected variable name in list predicate, got {}", describe_token_opt(variable)));
  }
  Expression::QuantifiedList result;
  result.quantifier = quantifier;
  result.variable = variable->text;
  OMBREL_PARSE_VOID(p.expect(TokenKind::In));
  OMBREL_PARSE(list, parse_expression(p));
  result.list_expr = std::move(*list);
  OMBREL_PARSE_VOID(p.expect(TokenKind::Where));
  OMBREL_PARSE(filter, parse_predicate(p));
  result.filter = std::move(*filter);
  OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
  return make(std::move(result));
}

// The identifier has been consumed; `name` is its text.
Parsed<Expression> parse_call_forms(CypherParser& p, const std::string& name) {
  const std::string lower = lowered(name);
  // The position is on the opening parenthesis, so offsets 1 and 2 are the variable and IN. any(x
  // IN xs WHERE x > 1) is a quantifier; any(xs) falls through to an ordinary function call. ALL is
  // missing here because it is a token kind of its own, handled in parse_primary_expression_inner.
  const bool quantifier_follows = identifier_then(p, 1, TokenKind::In);
  if (quantifier_follows && lower == "single") return parse_list_quantifier_expr(p, ast::ListQuantifier::Single);
  if (quantifier_follows && lower == "none") return parse_list_quantifier_expr(p, ast::ListQuantifier::None);
  if (quantifier_follows && lower == "any") return parse_list_quantifier_expr(p, ast::ListQuantifier::Any);
  // The lookahead for a name and an equals sign leaves reduce usable as an ordinary function name
  // otherwise.
  if (lower == "reduce" && identifier_then(p, 1, TokenKind::Equals)) return parse_reduce_expr(p);
  OMBREL_PARSE(call, parse_function_call(p, name));
  // Property steps are read after calls only; the quantifier and reduce forms above return without
  // them.
  return wrap_property_steps(p, std::move(*call));
}

Parsed<Expression> parse_identifier_forms(CypherParser& p) {
  std::string name = p.take().text;
  if (p.at(TokenKind::LParen)) return parse_call_forms(p, name);
  // Must come before plain property access: in a.b(x) the pair a.b is a function name, and reading
  // it as a property would leave the parenthesis behind. The position is on the dot, so offsets 1
  // and 2 are the name and the parenthesis.
  if (p.at(TokenKind::Dot) && identifier_then(p, 1, TokenKind::LParen)) {
    const std::string full = name + "." + p.peek(1)->text;
    // Skips the dot and the second name, leaving the opening parenthesis for parse_function_call.
    p.pos += 2;
    OMBREL_PARSE(call, parse_function_call(p, full));
    return wrap_property_steps(p, std::move(*call));
  }
  if (p.eat(TokenKind::Dot)) {
    OMBREL_PARSE(property, p.expect_name(kPropertyName));
    // The first step is stored by variable name, later ones wrap it: n.a.b is b accessed on the
    // property access n.a.
    return wrap_property_steps(p, make(Expression::PropertyAccess{std::move(name), std::move(*property)}));
  }
  if (p.at(TokenKind::LBrace)) {
    // Compared without regard to ASCII case, so a variable called count cannot start a map
    // projection.
    if (lowered(name) == "count") return parse_count_subquery(p);
    return parse_map_projection(p, std::move(name));
  }
  return make(Expression::Variable{std::move(name)});
}

// The position must be on a token, as peek is dereferenced. Nothing is consumed, so the reported
// error position is that of the refused token.
Parsed<Expression> unexpected_token(const CypherParser& p) {
  return std::unexpected(fmt::format("Unexpected token in expression: {}", describe_with_hint(*p.peek())));
}

// Parentheses leave no node of their own; the grouping survives only in the shape of the tree. The
// inner nesting is undone by parse_full.
Parsed<Expression> parse_parenthesised(CypherParser& p) {
  ++p.pos;
  OMBREL_PARSE(inner, parse_full(p));
  OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
  return inner;
}

Parsed<Expression> literal(CypherParser& p, Value value) {
  ++p.pos;
  return make(Expression::Literal{std::move(value)});
}

}  // namespace

// Dispatches on one token of lookahead. Some cases step over that token before calling their
// helper, while others leave it for the helper to consume, so a new case must match what its
// helper expects.
Parsed<Expression> parse_primary_expression_inner(CypherParser& p) {
  const CypherToken* token = p.peek();
  if (token == nullptr) return std::unexpected(std::string("Unexpected end of query in expression"));
  switch (token->kind) {
    case TokenKind::Null: return literal(p, Value::null());
    case TokenKind::True: return literal(p, Value::boolean(true));
    case TokenKind::False: return literal(p, Value::boolean(false));
    case TokenKind::IntLit: return literal(p, Value::int64(token->integer));
    case TokenKind::FloatLit: return literal(p, Value::float64(token->number));
    case TokenKind::StringLit: return literal(p, Value::string(token->text));
    case TokenKind::Parameter:
      ++p.pos;
      return wrap_property_steps(p, make(Expression::Parameter{token->text}));
    // Gives count(*) its argument. No check on the surroundings is made here.
    case TokenKind::Star: ++p.pos; return make(Expression::Star{});
    case TokenKind::LParen: return parse_parenthesised(p);
    case TokenKind::LBracket: return parse_list(p);
    case TokenKind::LBrace: return parse_map_literal(p);
    case TokenKind::Case: ++p.pos; return parse_case(p);
    case TokenKind::Exists: ++p.pos; return parse_exists(p);
    case TokenKind::All:
      // ALL is accepted only as all(x IN ...). Both tests run before the position moves, so a
      // refusal points at ALL itself.
      if (!p.at_ahead(1, TokenKind::LParen) || !identifier_then(p, 2, TokenKind::In)) return unexpected_token(p);
      ++p.pos;
      return parse_list_quantifier_expr(p, ast::ListQuantifier::All);
    case TokenKind::Contains:
      // CONTAINS can begin an expression only as a function call, contains(...), hence the
      // parenthesis test.
      if (!p.at_ahead(1, TokenKind::LParen)) return unexpected_token(p);
      ++p.pos;
      return parse_function_call(p, "contains");
    case TokenKind::Identifier: return parse_identifier_forms(p);
    default: return unexpected_token(p);
  }
}

// Decides by lookahead alone, with the position on an opening parenthesis. A colon after it or
// after one name means a node with a label. Otherwise () or (n) must be closed and followed by the
// start of a relationship.
bool looks_like_pattern_start(const CypherParser& p) {
  if (p.at_ahead(1, TokenKind::Colon)) return true;
  std::size_t close = 1;
  if (p.at_ahead(1, TokenKind::Identifier)) {
    if (p.at_ahead(2, TokenKind::Colon)) return true;
    close = 2;
  }
  if (!p.at_ahead(close, TokenKind::RParen)) return false;
  // Index of the token after the closing parenthesis: 2 for () and 3 for (n).
  const std::size_t after = close + 1;
  if (p.at_ahead(after, TokenKind::LessThan)) return p.at_ahead(after + 1, TokenKind::Dash);
  // A dash alone is not enough: (a) - 1 is a subtraction and returns false, while (a)-[, (a)-- and
  // (a)-> count as patterns.
  if (!p.at_ahead(after, TokenKind::Dash)) return false;
  return p.at_ahead(after + 1, TokenKind::LBracket) || p.at_ahead(after + 1, TokenKind::Dash) ||
         p.at_ahead(after + 1, TokenKind::GreaterThan);
}

}  // namespace ombrel::graph::languages::cypher::parser
