/*
 * Reads three small pieces of a Cypher clause from the shared token position: the YIELD columns,
 * the LOAD CSV separator and the output format. Each function advances that position over what it
 * consumes and hands back either a value or an error text. Nothing is rewound on failure, so
 * afterwards the position shows how far reading got.
 */
#include "ombrel/graph/languages/cypher/parser/clause_components.hpp"

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel/graph/languages/cypher/parser/reading_clauses.hpp"

namespace ombrel::graph::languages::cypher::parser {

std::expected<std::vector<ast::YieldItem>, std::string> parse_yield_items(CypherParser& p) {
  std::vector<ast::YieldItem> items;
  // `YIELD a AS x, b` gives the items {a, x} and {b, none}. A comma demands another column, so
  // `YIELD a,` fails instead of ending the list.
  while (true) {
    const CypherToken* token = p.peek();
    if (token == nullptr) return std::unexpected(std::string("Expected column name in YIELD, got end of input"));
    if (token->kind != TokenKind::Identifier) {
      return std::unexpected(fmt::format("Expected column name in YIELD, got {}", describe_with_hint(*token)));
    }
    ast::YieldItem item{p.take().text, std::nullopt};
    if (p.eat(TokenKind::As)) {
      auto alias = try_consume_alias_name(p);
      if (!alias) return std::unexpected(std::move(alias.error()));
      item.alias = std::move(*alias);
    }
    items.push_back(std::move(item));
    if (!p.eat(TokenKind::Comma)) return items;
  }
}

std::expected<std::uint8_t, std::string> parse_field_terminator(CypherParser& p) {
  if (p.at_end()) {
    return std::unexpected(
        std::string("FIELDTERMINATOR expects a quoted single-character separator, but reached end of query"));
  }
  const CypherToken& token = p.take();
  if (token.kind != TokenKind::StringLit) {
    return std::unexpected(
        fmt::format("FIELDTERMINATOR expects a quoted single-character separator, got {}", debug_string(token)));
  }
  // Sizes count bytes: `;` has one and becomes 59, while `é` in UTF-8 has two and is refused.
  // Ruling out the empty text here keeps index 0 below valid.
  if (token.text.empty()) return std::unexpected(std::string("FIELDTERMINATOR cannot be the empty string"));
  if (token.text.size() > 1) {
    return std::unexpected(fmt::format(
        "FIELDTERMINATOR must be a single-byte character, got {} ({} bytes). Multi-character and non-ASCII "
        "separators are not supported.",
        common::text::debug_quoted(token.text), token.text.size()));
  }
  return static_cast<std::uint8_t>(token.text[0]);
}

std::expected<ast::OutputFormat, std::string> parse_format_tail(CypherParser& p, bool in_subquery) {
  // Refused before FORMAT is taken, so the position still stands on that word.
  if (in_subquery) return std::unexpected(std::string("FORMAT is not allowed inside a CALL { } subquery body"));
  p.take();  // FORMAT
  if (p.eat_soft_word("csv")) return ast::OutputFormat::Csv;
  return std::unexpected(
      fmt::format("Expected format name after FORMAT (supported: CSV), got {}", describe_token_opt(p.peek())));
}

}  // namespace ombrel::graph::languages::cypher::parser
