#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// The write clauses CREATE, SET, DELETE / DETACH DELETE, REMOVE, MERGE and FOREACH. Each
// parser starts at its keyword, consumes the whole clause and returns it, or an error text.
namespace ombrel::graph::languages::cypher::parser {

// The refusal of a schema command after another clause or inside a CALL { } or FOREACH body.
inline constexpr const char* kSchemaNotStandalone =
    "schema commands (CREATE/DROP INDEX, CREATE/DROP CONSTRAINT, SHOW INDEXES) are standalone statements: they "
    "cannot follow another clause or appear inside a CALL { } subquery body";

// The write clause opened by the current token (CREATE, SET, DELETE, DETACH, MERGE, REMOVE or
// FOREACH), or none for any other token.
[[nodiscard]] std::optional<std::expected<ast::Clause, std::string>> parse_write_clause(CypherParser& p);
[[nodiscard]] std::expected<ast::Clause, std::string> parse_create_clause(CypherParser& p);
// One comma-free path of nodes and directed, typed relationships, as CREATE and MERGE take it;
// `where` ("CREATE pattern", "MERGE pattern") names the pattern in the error for an unclosed
// node or relationship.
[[nodiscard]] std::expected<ast::CreatePattern, std::string> parse_create_pattern(CypherParser& p,
                                                                                  std::string_view where);
[[nodiscard]] std::expected<ast::CreateNodePattern, std::string> parse_create_node(CypherParser& p,
                                                                                   std::string_view where);
// A `{key: expr, ...}` map in written order, repeats kept; with `allow_where_key` the keyword
// WHERE is accepted as the key "where" (CALL parameters).
[[nodiscard]] std::expected<ast::PropertyList, std::string> parse_create_properties(CypherParser& p,
                                                                                   bool allow_where_key);
[[nodiscard]] std::expected<ast::Clause, std::string> parse_set_clause(CypherParser& p);
// The items of SET, ON CREATE SET and ON MATCH SET.
[[nodiscard]] std::expected<std::vector<ast::SetItem>, std::string> parse_set_items(CypherParser& p);
[[nodiscard]] std::expected<ast::Clause, std::string> parse_delete_clause(CypherParser& p);
[[nodiscard]] std::expected<ast::Clause, std::string> parse_remove_clause(CypherParser& p);
// MERGE with its ON CREATE SET / ON MATCH SET parts; repeated parts of one kind are joined in
// written order.
[[nodiscard]] std::expected<ast::Clause, std::string> parse_merge_clause(CypherParser& p);
// FOREACH (x IN list | write clauses); the body is one clause nesting level.
[[nodiscard]] std::expected<ast::Clause, std::string> parse_foreach_clause(CypherParser& p);

}  // namespace ombrel::graph::languages::cypher::parser
