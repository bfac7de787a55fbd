/*
 * Parses MATCH clauses, with or without a path variable, and the items of a RETURN list. Pattern
 * tokens are first turned back into text by extract_pattern_string and then read by the separate
 * pattern parser, whereas predicates and returned expressions are parsed straight from the tokens.
 * All functions advance one shared CypherParser and hand the first error upwards as a string.
 */
#include "ombrel/graph/languages/cypher/parser/reading_clauses.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "ombrel/graph/core/pattern_matching/parser.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/expression_support.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/match_pattern.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

// The path variable's assignment `name = [shortestPath|allShortestPaths](...)`, with the
// patterns read into `match`.
std::expected<void, std::string> parse_path_assignment(CypherParser& p, ast::MatchClause& match) {
  OMBREL_PARSE(variable, p.consume_identifier());
  OMBREL_PARSE_VOID(p.expect(TokenKind::Equals));
  ast::PathAssignment assignment{std::move(*variable), 0, false, false};
  // These are soft words, special only directly before a parenthesis.
  if (p.at_soft_word("allShortestPaths") && p.at_ahead(1, TokenKind::LParen)) {
    // Both flags are set, so the tests on is_shortest_path below cover the wrapping parentheses of
    // either function.
    assignment.is_shortest_path = assignment.all_shortest = true;
  } else if (is_shortest_path_call(p)) {
    assignment.is_shortest_path = true;
  }
  if (assignment.is_shortest_path) {
    ++p.pos;
    OMBREL_PARSE_VOID(p.expect(TokenKind::LParen));
  }
  OMBREL_PARSE(patterns, parse_match_patterns(p));
  if (assignment.is_shortest_path) OMBREL_PARSE_VOID(p.expect(TokenKind::RParen));
  match.patterns = std::move(*patterns);
  match.path_assignments.push_back(std::move(assignment));
  return {};
}

}  // namespace

// MATCH itself is expected here, so a preceding OPTIONAL must already be consumed. Only the
// optional form takes its WHERE into the clause; after a plain MATCH the WHERE stays unread for
// the caller.
std::expected<ast::Clause, std::string> parse_match_clause(CypherParser& p, bool optional) {
  OMBREL_PARSE_VOID(p.expect(TokenKind::Match));
  ast::MatchClause match;
  if (p.at(TokenKind::Identifier) && p.at_ahead(1, TokenKind::Equals)) {
    OMBREL_PARSE_VOID(parse_path_assignment(p, match));
  } else {
    OMBREL_PARSE(patterns, parse_match_patterns(p));
    match.patterns = std::move(*patterns);
  }
  if (!optional) return ast::Clause{std::move(match)};
  if (p.eat(TokenKind::Where)) {
    OMBREL_PARSE(predicate, parse_predicate(p));
    match.where_clause = ast::WhereClause{std::move(*predicate)};
  }
  return ast::Clause{ast::OptionalMatchClause{std::move(match)}};
}

std::expected<std::vector<ast::Pattern>, std::string> parse_match_patterns(CypherParser& p) {
  std::vector<ast::Pattern> patterns;
  do {
    OMBREL_PARSE(text, extract_pattern_string(p));
    // Catches MATCH without a pattern, and a comma followed by a token that ends the pattern at
    // once.
    if (text->empty()) return std::unexpected(std::string("Expected a pattern in MATCH clause"));
    auto pattern = core::pattern_matching::parse_pattern(*text);
    if (!pattern) return std::unexpected(fmt::format("Pattern parse error: {}", pattern.error()));
    patterns.push_back(std::move(*pattern));
  } while (p.eat(TokenKind::Comma));
  return patterns;
}

bool is_shortest_path_call(const CypherParser& p) {
  return p.at_soft_word("shortestPath") && p.at_ahead(1, TokenKind::LParen);
}

std::expected<std::vector<ast::ReturnItem>, std::string> parse_return_items(CypherParser& p) {
  std::vector<ast::ReturnItem> items;
  do {
    OMBREL_PARSE(item, parse_return_item(p));
    items.push_back(std::move(*item));
  } while (p.eat(TokenKind::Comma));
  // A single item cannot clash with another, so no column names are worked out for it.
  if (items.size() < 2) return items;
  std::unordered_set<std::string> names;
  for (const ast::ReturnItem& item : items) {
    std::string name = executor::return_item_column_name(item);
    // Names are compared exactly, after aliases apply: a AS x, b AS x is refused, while x and X
    // may stand together.
    if (names.contains(name)) {
      return std::unexpected(fmt::format(
          "Multiple result columns with the same name are not supported: '{}' (rename one with AS)",
          name));
    }
    names.insert(std::move(name));
  }
  return items;
}

std::expected<ast::ReturnItem, std::string> parse_return_item(CypherParser& p) {
  const std::size_t start = p.depth;
  auto expr = parse_boolean_or_expression(p);
  // Restored before the error check, so the nesting counter is right on both paths and items do
  // not add to each other's depth.
  p.depth = start;
  if (!expr) return std::unexpected(std::move(expr.error()));
  ast::ReturnItem item{std::move(*expr), std::nullopt};
  if (p.eat(TokenKind::As)) {
    OMBREL_PARSE(alias, try_consume_alias_name(p));
    item.alias = std::move(*alias);
  }
  return item;
}

std::expected<std::string, std::string> try_consume_alias_name(CypherParser& p) {
  if (p.at_end()) return std::unexpected(std::string("Expected alias name after AS"));
  // Saved before take moves on, because the written form of a keyword is looked up by token index.
  const std::size_t index = p.pos;
  const CypherToken& token = p.take();
  if (token.kind == TokenKind::Identifier) return token.text;
  // Keywords are allowed as aliases. The spelling in the query is preferred; the keyword's
  // standard name is used only when no written form is recorded.
  if (is_keyword(token.kind)) {
    if (const std::string* written = p.written_keyword(index)) return *written;
    return std::string(*token_to_keyword_name(static_cast<std::size_t>(token.kind)));
  }
  return std::unexpected(fmt::format("Expected alias name after AS, got {}", describe_token(token)));
}

}  // namespace ombrel::graph::languages::cypher::parser
