#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/token.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

namespace ombrel::graph::languages::cypher::parser {

// A label or type name read from the query: "$p" with param "p" for a parameter.
struct LabelName {
  std::string text;
  std::optional<std::string> param;
};

// The state of one parse: the statement's tokens, how each keyword was written, the current
// position and the expression nesting counter. The grammar is free functions over this
// record; each reads from `pos`, advances past what it consumes and returns its result or an
// error text. Not shared between threads.
struct CypherParser {
  CypherParser(std::vector<CypherToken> tokens, std::vector<KeywordText> keyword_texts);
  // The tokens of a tokenized query, without their positions.
  explicit CypherParser(const TokenizedQuery& query);

  std::vector<CypherToken> tokens;
  std::vector<KeywordText> keyword_texts;  // by increasing token index
  std::size_t pos = 0;                      // the token count at the end of input
  std::size_t depth = 0;                    // expression nesting, kept by the expression parser
  std::size_t clause_depth = 0;             // clause nesting (set operators, CALL { }, FOREACH)

  // The token `ahead` places past the current one; null past the end.
  const CypherToken* peek(std::size_t ahead = 0) const {
    return pos + ahead < tokens.size() ? &tokens[pos + ahead] : nullptr;
  }
  bool at_end() const { return pos >= tokens.size(); }
  // Whether the current token is of `kind`.
  bool at(TokenKind kind) const { return pos < tokens.size() && tokens[pos].kind == kind; }
  bool at_ahead(std::size_t ahead, TokenKind kind) const {
    const CypherToken* t = peek(ahead);
    return t != nullptr && t->kind == kind;
  }
  // Consumes the current token if it is of `kind`.
  bool eat(TokenKind kind) {
    if (!at(kind)) return false;
    ++pos;
    return true;
  }
  // Consumes the current token, which must exist; valid until the parser goes away.
  const CypherToken& take() { return tokens[pos++]; }

  // How the keyword token at `index` was written; the upper-case keyword without an entry.
  std::string keyword_text(std::size_t index) const;
  // The written text of the keyword token at `index`; null without an entry.
  const std::string* written_keyword(std::size_t index) const;

  // The current token must equal `token`: "Expected {}, but reached end of query" or
  // "Expected {}, found {}" with debug forms. A closer whose place a reserved keyword takes,
  // inside an opener of its kind the statement never closes, fails as unclosed_at says, with no
  // place named.
  [[nodiscard]] std::expected<void, std::string> expect(const CypherToken& token);
  // expect(closer), naming `where` (such as "CREATE pattern") when the opener is left unclosed.
  [[nodiscard]] std::expected<void, std::string> expect_closing(TokenKind closer, std::string_view where);
  // An identifier equal to `word` ignoring ASCII case: "Expected {word} in {context}, got {}".
  [[nodiscard]] std::expected<void, std::string> expect_soft_word(std::string_view word,
                                                                  std::string_view context);
  // Consumes an identifier equal to `word` ignoring ASCII case, when there is one.
  bool eat_soft_word(std::string_view word);
  // Whether the token `ahead` places on is an identifier equal to `word` ignoring ASCII case.
  bool at_soft_word(std::string_view word, std::size_t ahead = 0) const;
  // An identifier's text, or one of the 35 keywords usable as names as written. Fails with
  // "Expected {context}" at the end, else "Expected {context}, got {hint}" past the token.
  [[nodiscard]] std::expected<std::string, std::string> expect_name(std::string_view context);
  // A parameter as "$" + name with its parameter name, else expect_name(context).
  [[nodiscard]] std::expected<LabelName, std::string> expect_label_name(std::string_view context);
  // An identifier's text: "Expected identifier, got {}".
  [[nodiscard]] std::expected<std::string, std::string> consume_identifier();
  // One optional semicolon, then the end: the standalone-statement message otherwise.
  [[nodiscard]] std::expected<void, std::string> expect_statement_end(std::string_view statement);
  // When the token at `index` is a reserved keyword inside a '(', '[' or '{' that the statement
  // never closes (the innermost such opener before it, of the kind `closer` closes when one is
  // given), the parser is put at that opener and the text is "Unclosed parenthesis in {where}:
  // this '(' has no ')' before {keyword}" (bracket, brace likewise; " in {where}" left out
  // when `where` is empty). None otherwise, and the parser stays where it is.
  std::optional<std::string> unclosed_at(std::size_t index, std::string_view where,
                                         std::optional<TokenKind> closer = std::nullopt);
  // Consumes tokens up to and including the next semicolon, or to the end.
  void skip_to_statement_end();
  // Whether the current and next tokens are the identifiers LOAD and CSV (any case).
  bool identifier_opens_load_csv() const;
};

// Whether `kind` is one of the 35 keywords that may be used as a name.
bool keyword_usable_as_name(TokenKind kind);

// describe_token, or for a keyword "{KEYWORD} — a reserved keyword; backtick it (`{keyword}`)
// to use it as a name".
std::string describe_with_hint(const CypherToken& token);

}  // namespace ombrel::graph::languages::cypher::parser
