#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// The small parsers of CALL, LOAD CSV and the FORMAT tail.
namespace ombrel::graph::languages::cypher::parser {

// The column list after YIELD: `name [AS alias]`, comma-separated, at least one.
[[nodiscard]] std::expected<std::vector<ast::YieldItem>, std::string> parse_yield_items(CypherParser& p);

// The separator after FIELDTERMINATOR: a string of exactly one byte. Consumes the token it
// checks, so its errors point past it.
[[nodiscard]] std::expected<std::uint8_t, std::string> parse_field_terminator(CypherParser& p);

// FORMAT CSV at the current FORMAT word; refused inside a CALL { } body.
[[nodiscard]] std::expected<ast::OutputFormat, std::string> parse_format_tail(CypherParser& p, bool in_subquery);

}  // namespace ombrel::graph::languages::cypher::parser
