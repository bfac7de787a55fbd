#pragma once
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// Component parsers of the reading clauses: MATCH with its path variable and shortest-path
// forms, the comma-separated MATCH patterns, and projection items.
namespace ombrel::graph::languages::cypher::parser {

// MATCH (OPTIONAL already consumed when `optional`): a Match, or an OptionalMatch that keeps a
// following WHERE.
[[nodiscard]] std::expected<ast::Clause, std::string> parse_match_clause(CypherParser& p, bool optional);
// Comma-separated patterns: "Expected a pattern in MATCH clause", "Pattern parse error: {}".
[[nodiscard]] std::expected<std::vector<ast::Pattern>, std::string> parse_match_patterns(CypherParser& p);
// Whether the position holds shortestPath (any case) followed by "("; looks only.
bool is_shortest_path_call(const CypherParser& p);
// RETURN or WITH items; two items may not share a column name.
[[nodiscard]] std::expected<std::vector<ast::ReturnItem>, std::string> parse_return_items(CypherParser& p);
// One item: a full boolean-level expression and an optional AS alias.
[[nodiscard]] std::expected<ast::ReturnItem, std::string> parse_return_item(CypherParser& p);
// The alias after AS: an identifier, or a keyword as written.
[[nodiscard]] std::expected<std::string, std::string> try_consume_alias_name(CypherParser& p);

}  // namespace ombrel::graph::languages::cypher::parser
