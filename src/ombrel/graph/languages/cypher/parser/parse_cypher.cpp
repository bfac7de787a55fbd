/*
 * Turns query text into a parsed query and, on failure, into a message with the source line and a
 * caret. parse_cypher tokenizes the text, refuses block comments, then lets parse_query work
 * through the tokens. parse_query reports plain strings; parse_cypher adds line and column
 * afterwards, from the place where the parser's position stopped. Token positions count
 * characters, so the helpers here skip UTF-8 continuation bytes. collect_query_features is a
 * separate walk over a finished query tree.
 */
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/parser/clause_sequence.hpp"
#include "ombrel/graph/languages/cypher/parser/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/parser/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

using datatypes::OmError;

// Both numbers are 1-based, so the defaults are already right for position 0 and for empty text.
struct LineCol {
  std::uint64_t line = 1;
  std::uint64_t col = 1;
};

// The line and column of the character at `position` (a character index into valid UTF-8).
LineCol line_col_of(std::string_view text, std::size_t position) {
  LineCol at;
  std::size_t chars = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars++ == position) break;
    if (c == '\n') {
      ++at.line;
      at.col = 1;
    } else {
      ++at.col;
    }
  }
  return at;
}

// Counts characters, in the same unit as the token positions: a two-byte letter adds one.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

OmError syntax_error(std::string_view text, std::string_view message, LineCol at) {
  return OmError{OmError::CypherSyntax{format_parse_error_message(text, message, at.line, at.col), at.line, at.col}};
}

bool is_bare_call(const ast::Clause& clause) {
  const auto* call = std::get_if<ast::CallClause>(&clause.form);
  return call != nullptr && call->yield_items.empty();
}

}  // namespace

std::expected<ast::CypherQuery, OmError> parse_cypher(std::string_view text) {
  auto tokenized = tokenize_cypher_with_positions(text);
  if (!tokenized) {
    return std::unexpected(OmError{OmError::CypherSyntax{std::move(tokenized.error()), std::nullopt, std::nullopt}});
  }
  // Index i holds the start of token i, so the parser's token index can be turned back into a text
  // position after a failure.
  std::vector<std::size_t> positions;
  positions.reserve(tokenized->tokens.size());
  for (const PositionedToken& t : tokenized->tokens) positions.push_back(t.position);
  const auto comment = std::find_if(tokenized->tokens.begin(), tokenized->tokens.end(), [](const PositionedToken& t) {
    return t.token.kind == TokenKind::BlockCommentOpen;
  });
  // This is decided before any parsing, so a block comment is reported even when an earlier clause
  // is malformed too.
  if (comment != tokenized->tokens.end()) {
    return std::unexpected(syntax_error(
        text, "Block comments (/* ... */) are not supported; use a // line comment instead",
        line_col_of(text, comment->position)));
  }
  CypherParser parser(*tokenized);
  auto query = parse_query(parser);
  if (query) return std::move(*query);
  // Once the parser has run past the last token there is no position to look up; the character
  // count then stands for the end of the text.
  const std::size_t at = parser.pos < positions.size() ? positions[parser.pos] : char_count(text);
  return std::unexpected(syntax_error(text, query.error(), line_col_of(text, at)));
}

std::string format_parse_error_message(std::string_view text, std::string_view message, std::uint64_t line,
                                       std::uint64_t col) {
  std::string out(message);
  std::uint64_t number = 1;
  std::size_t start = 0;
  // Walks the lines until the wanted one; a final line feed opens no further line.
  while (start < text.size() && number < line) {
    const std::size_t feed = text.find('\n', start);
    // The text has fewer lines than asked for, so the message goes out without an excerpt.
    if (feed == std::string_view::npos) return out;
    start = feed + 1;
    ++number;
  }
  if (line == 0 || start >= text.size()) return out;
  // Without a further line feed, find gives npos and the length is huge; substr cuts it to the
  // rest of the text.
  std::string_view source = text.substr(start, text.find('\n', start) - start);
  // Only a carriage return directly before a line feed is dropped; one that ends the whole text
  // stays in the excerpt.
  if (start + source.size() < text.size() && source.ends_with('\r')) source.remove_suffix(1);
  // Column 5 gives four spaces before the caret, columns 0 and 1 give none. The cap at the line's
  // length keeps an oversized column from padding without limit.
  const std::size_t caret = std::min<std::uint64_t>(col == 0 ? 0 : col - 1, source.size());
  out += "\n   ";
  out += source;
  out += "\n   ";
  out.append(caret, ' ');
  out += '^';
  return out;
}

std::expected<ast::CypherQuery, std::string> parse_query(CypherParser& p, bool allow_schema) {
  ast::CypherQuery query;
  query.explain = p.eat(TokenKind::Explain);
  // PROFILE is tried only when EXPLAIN was absent, so at most one of the two flags is set.
  if (!query.explain) query.profile = p.eat(TokenKind::Profile);
  if (!p.at_end() && opens_schema_statement(p)) {
    if (!allow_schema) return std::unexpected(std::string(kSchemaNotStandalone));
    auto command = parse_schema_statement(p);
    if (!command) return std::unexpected(std::move(command.error()));
    query.clauses.push_back(ast::Clause{std::move(*command)});
    return query;
  }
  auto sequence = parse_clause_sequence(p, false);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  if (sequence->clauses.empty()) return std::unexpected(std::string("Empty query"));
  // Needs the complete clause list: a CALL without YIELD is accepted alone but refused as soon as
  // a second clause stands before or after it.
  if (sequence->clauses.size() > 1 && std::any_of(sequence->clauses.begin(), sequence->clauses.end(), is_bare_call)) {
    return std::unexpected(std::string(
        "CALL requires a YIELD clause when combined with other clauses, e.g. CALL pagerank() YIELD node, score. A "
        "bare CALL is only valid as the entire statement."));
  }
  if (sequence->output_format == ast::OutputFormat::Csv) {
    // Nothing may follow the FORMAT tail: a clause after it would silently be dropped.
    while (p.eat(TokenKind::Semicolon)) {
    }
    // Semicolons were eaten above, so FORMAT CSV;; passes while FORMAT CSV RETURN 1 is refused.
    if (!p.at_end()) {
      return std::unexpected(fmt::format("FORMAT CSV must end the query, got {}", describe_token(*p.peek())));
    }
  }
  query.clauses = std::move(sequence->clauses);
  query.output_format = sequence->output_format;
  return query;
}

// Flags are only ever switched on and limits appended, so one QueryFeatures can gather several
// queries; the recursion below relies on this. The mutates flag is left untouched.
void collect_query_features(const ast::CypherQuery& query, QueryFeatures& features) {
  features.explain = features.explain || query.explain;
  features.profile = features.profile || query.profile;
  features.csv_output = features.csv_output || query.output_format == ast::OutputFormat::Csv;
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* limit = std::get_if<ast::LimitClause>(&clause.form)) {
      const auto* literal = std::get_if<ast::Expression::Literal>(&limit->count.kind);
      // A LIMIT given as a parameter, a computed expression or a non-integer literal adds nothing.
      if (literal != nullptr && literal->value.is(datatypes::Kind::Int64)) {
        features.limit_literals.push_back(literal->value.as_int64());
      }
    } else if (std::holds_alternative<ast::LoadCsvClause>(clause.form)) {
      features.load_csv = true;
    } else if (const auto* set_operation = std::get_if<ast::UnionClause>(&clause.form)) {
      collect_query_features(*set_operation->query, features);
    } else if (const auto* subquery = std::get_if<ast::CallSubquery>(&clause.form)) {
      collect_query_features(*subquery->body, features);
    }
  }
}

}  // namespace ombrel::graph::languages::cypher::parser
