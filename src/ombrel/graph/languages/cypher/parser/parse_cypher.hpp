#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

// The entry from query text to a parsed query, and the statement frame.
namespace ombrel::graph::languages::cypher::parser {

// Parses one statement. Every failure is OmError::CypherSyntax: tokenizer messages as they
// are, without a position; all others with the 1-based line and column (in characters) of
// the failing token, or of the end of the text, and the source line with a caret under it.
[[nodiscard]] std::expected<ast::CypherQuery, datatypes::OmError> parse_cypher(std::string_view text);

// `message`, then when `line` exists in `text`: a line feed, three spaces and the line, a line
// feed, three spaces and a caret under column `col`.
std::string format_parse_error_message(std::string_view text, std::string_view message, std::uint64_t line,
                                       std::uint64_t col);

// The statement frame: EXPLAIN or PROFILE, then a schema statement or the clause sequence.
// Without `allow_schema` (the right-hand side of a set operator) a schema statement is refused.
[[nodiscard]] std::expected<ast::CypherQuery, std::string> parse_query(CypherParser& p, bool allow_schema = true);

// What the saved-query catalogue reads from a parsed query.
struct QueryFeatures {
  std::vector<std::int64_t> limit_literals;  // integer-literal LIMIT counts, in visiting order
  bool mutates = false;                      // set by the caller
  bool explain = false;
  bool profile = false;
  bool csv_output = false;
  bool load_csv = false;
};

// Adds the features of `query`, its UNION right-hand sides and its CALL { } bodies (not
// FOREACH bodies) into `features`.
void collect_query_features(const ast::CypherQuery& query, QueryFeatures& features);

}  // namespace ombrel::graph::languages::cypher::parser
