#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// Patterns inside Cypher: the tokens of a pattern are turned back into pattern text, which the
// pattern parser reads.
namespace ombrel::graph::languages::cypher::parser {

// The patterns of a pattern subquery and the MATCH group of each (commas share a group, each
// further MATCH starts the next).
struct SubqueryPatterns {
  std::vector<ast::Pattern> patterns;
  std::vector<std::size_t> pattern_groups;
};

// The text of the pattern at the position, which moves past it; empty when the first token
// already ends the pattern. Fails with "Unexpected token in MATCH pattern: {}".
[[nodiscard]] std::expected<std::string, std::string> extract_pattern_string(CypherParser& p);

// The patterns of an EXISTS { }, COUNT { } or size( ) body up to `terminator`, which is not
// consumed; a leading MATCH is skipped.
[[nodiscard]] std::expected<SubqueryPatterns, std::string> parse_pattern_subquery_patterns(
    CypherParser& p, TokenKind terminator);

// { patterns [WHERE predicate] }, the body of EXISTS { } and COUNT { }, from its opening brace.
struct BracedSubquery {
  SubqueryPatterns body;
  std::optional<common::Box<ast::Predicate>> where_clause;
};
[[nodiscard]] std::expected<BracedSubquery, std::string> parse_braced_subquery(CypherParser& p);

// COUNT { patterns [WHERE predicate] } from its opening brace (COUNT is consumed).
[[nodiscard]] std::expected<ast::Expression, std::string> parse_count_subquery(CypherParser& p);

}  // namespace ombrel::graph::languages::cypher::parser
