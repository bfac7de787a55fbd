#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/token.hpp"

namespace ombrel::graph::languages::cypher {

// A token and the character index (Unicode scalar, 0-based) where it starts.
struct PositionedToken {
  PositionedToken(CypherToken t, std::size_t p) : token(std::move(t)), position(p) {}
  PositionedToken(TokenKind kind, std::size_t p) : token(kind), position(p) {}
  CypherToken token;
  std::size_t position = 0;
};

// How one keyword token was written in the query, for keywords used as names.
struct KeywordText {
  std::size_t token_index = 0;
  std::string text;
};

struct TokenizedQuery {
  std::vector<PositionedToken> tokens;
  std::vector<KeywordText> keyword_texts;  // one per keyword token, by increasing index
};

// Tokenizes one query in a single pass. Fails with the first error's message: bytes that are
// not UTF-8, an unexpected character, an unterminated literal, a malformed number or
// parameter. Block comments are not refused here: `/*` is a BlockCommentOpen token.
[[nodiscard]] std::expected<TokenizedQuery, std::string> tokenize_cypher_with_positions(
    std::string_view text);

}  // namespace ombrel::graph::languages::cypher
