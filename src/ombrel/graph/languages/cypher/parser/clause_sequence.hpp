#pragma once
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

namespace ombrel::graph::languages::cypher::parser {

// The clauses of one statement in source order and the format a FORMAT tail chose.
struct ClauseSequence {
  std::vector<ast::Clause> clauses;
  ast::OutputFormat output_format = ast::OutputFormat::Default;
};

// Reads clauses up to the end of the tokens, or up to a FORMAT tail; with `in_subquery` (a
// CALL { } body) also up to a `}`, which it leaves for the caller. The right-hand side of a
// set operator is read as a whole query by parse_query.
[[nodiscard]] std::expected<ClauseSequence, std::string> parse_clause_sequence(CypherParser& p, bool in_subquery);

// The variable names of the importing WITH that opens a CALL { } body: plain variables only.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> extract_importing_with(
    const ast::WithClause& with);

// A CALL { } body (without its importing WITH) holds no write clause and ends with RETURN,
// optionally followed by ORDER BY, SKIP and LIMIT.
[[nodiscard]] std::expected<void, std::string> validate_subquery_body(const std::vector<ast::Clause>& clauses);

}  // namespace ombrel::graph::languages::cypher::parser
