#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/schema_command.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// Schema statements: CREATE / DROP INDEX, CREATE / DROP CONSTRAINT and the SHOW statements.
// Their fixed words are identifiers compared ignoring ASCII case.
namespace ombrel::graph::languages::cypher::parser {

// INDEX, INDEXES, CONSTRAINT or CONSTRAINTS.
bool is_index_or_constraint_noun(std::string_view word);
// "ONTOLOGY", "FUNCTIONS" (FUNCTION or FUNCTIONS), "PROCEDURES" (PROCEDURE or PROCEDURES).
std::optional<std::string_view> registry_noun_for_word(std::string_view word);
// RANGE, TEXT, POINT, FULLTEXT, VECTOR or LOOKUP.
std::optional<ast::DdlIndexType> index_type_for_word(std::string_view word);

// At a CREATE token: whether INDEX, CONSTRAINT, or an index-type word and INDEX follow it.
bool create_opens_schema_ddl(const CypherParser& p);
// Whether the statement at the current token is a schema statement: a CREATE that opens one,
// or SHOW / DROP [ALL] followed by a noun they take.
bool opens_schema_statement(const CypherParser& p);

// Parses the schema statement at the current token (opens_schema_statement holds) to its end.
[[nodiscard]] std::expected<ast::SchemaCommand, std::string> parse_schema_statement(CypherParser& p);

}  // namespace ombrel::graph::languages::cypher::parser
