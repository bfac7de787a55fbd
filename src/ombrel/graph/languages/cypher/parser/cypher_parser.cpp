/*
 * Implements the token position that the grammar functions share, with the checks that advance it
 * or word an error. Functions that only look leave the position alone, and the others move it past
 * what they consume. When a closer is missing and a keyword stands in its place, expect turns to
 * unclosed_at, which pairs openers and closers across the whole statement and moves the position
 * back to the unclosed opener. The spelling of keywords is kept beside the tokens in keyword_texts
 * and found by token index.
 */
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <span>

#include <fmt/format.h>

namespace ombrel::graph::languages::cypher::parser {
namespace {

// Maps A to Z only, whatever the locale: 'C' gives 'c', and bytes outside that range, such as
// those of UTF-8 sequences, pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from `b`
  // as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_soft_word(const CypherToken* token, std::string_view word) {
  return token != nullptr && token->kind == TokenKind::Identifier &&
         equals_ignoring_ascii_case(token->text, word);
}

// What an opener and its closer are called in messages.
struct Enclosure {
  TokenKind opener;
  TokenKind closer;
  std::string_view name;
  char open;
  char close;
};

constexpr std::array<Enclosure, 3> kEnclosures{{
    {TokenKind::LParen, TokenKind::RParen, "parenthesis", '(', ')'},
    {TokenKind::LBracket, TokenKind::RBracket, "bracket", '[', ']'},
    {TokenKind::LBrace, TokenKind::RBrace, "brace", '{', '}'},
}};

const Enclosure* enclosure_opened_by(TokenKind kind) {
  const auto found = std::ranges::find(kEnclosures, kind, &Enclosure::opener);
  return found == kEnclosures.end() ? nullptr : &*found;
}

// `opener` must be one of the three opening kinds, since the entry found is dereferenced.
const Enclosure& enclosure_of(TokenKind opener) {
  const Enclosure* enclosure = enclosure_opened_by(opener);
  assert(enclosure != nullptr && "an opener names its enclosure");
  return *enclosure;
}

TokenKind closer_of(TokenKind opener) { return enclosure_of(opener).closer; }

// The innermost opener before token `index` that no closer of its kind in the whole statement
// closes: a closer closes the innermost open opener when that one is of its kind, else none.
std::optional<std::size_t> innermost_unclosed(std::span<const CypherToken> tokens, std::size_t index) {
  std::vector<std::size_t> open;
  // The scan runs past `index`, so an opener that is closed later does not count as unclosed. In
  // `( [ )` the `)` does not fit the `[` on top and closes nothing, so tokens 0 and 1 both stay
  // open.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenKind kind = tokens[i].kind;
    if (enclosure_opened_by(kind) != nullptr) open.push_back(i);
    if (!open.empty() && closer_of(tokens[open.back()].kind) == kind) open.pop_back();
  }
  // Indices are pushed in rising order and popped from the back, so the stack is sorted as the
  // search needs. With {0, 4, 9} open and index 6 it lands on 9, and the entry before it, 4, is
  // the answer.
  const auto after = std::lower_bound(open.begin(), open.end(), index);
  if (after == open.begin()) return std::nullopt;
  return *std::prev(after);
}

}  // namespace

CypherParser::CypherParser(std::vector<CypherToken> tokens_in, std::vector<KeywordText> texts)
    : tokens(std::move(tokens_in)), keyword_texts(std::move(texts)) {}

CypherParser::CypherParser(const TokenizedQuery& query) : keyword_texts(query.keyword_texts) {
  tokens.reserve(query.tokens.size());
  // Copied one for one and in order, so the token indices in keyword_texts still fit.
  for (const PositionedToken& t : query.tokens) tokens.push_back(t.token);
}

const std::string* CypherParser::written_keyword(std::size_t index) const {
  // A binary search, so the entries must stay sorted by token index. With entries for 0 and 4,
  // asking for 2 lands on 4 and gives null.
  const auto it = std::lower_bound(
      keyword_texts.begin(), keyword_texts.end(), index,
      [](const KeywordText& k, std::size_t i) { return k.token_index < i; });
  return it != keyword_texts.end() && it->token_index == index ? &it->text : nullptr;
}

std::string CypherParser::keyword_text(std::size_t index) const {
  if (const std::string* written = written_keyword(index)) return *written;
  return describe_token(tokens[index]);
}

std::expected<void, std::string> CypherParser::expect(const CypherToken& token) {
  const CypherToken* current = peek();
  if (current == nullptr) {
    return std::unexpected(fmt::format("Expected {}, but reached end of query", debug_string(token)));
  }
  if (!(*current == token)) {
    // In `(n RETURN n` a `)` is expected at token 2, but RETURN stands there and the `(` at 0 is
    // never closed, so the position moves to 0 and the message names the parenthesis. In a plain
    // mismatch the position stays on the token found.
    if (auto unclosed = unclosed_at(pos, "", token.kind)) return std::unexpected(std::move(*unclosed));
    return std::unexpected(
        fmt::format("Expected {}, found {}", debug_string(token), debug_string(*current)));
  }
  ++pos;
  return {};
}

std::expected<void, std::string> CypherParser::expect_closing(TokenKind closer, std::string_view where) {
  if (!at(closer)) {
    // Asked ahead of expect so that the message can name `where`. When it finds nothing, expect
    // asks again with the same outcome and gives its ordinary message.
    if (auto unclosed = unclosed_at(pos, where, closer)) return std::unexpected(std::move(*unclosed));
  }
  return expect(closer);
}

std::expected<void, std::string> CypherParser::expect_soft_word(std::string_view word,
                                                                std::string_view context) {
  if (eat_soft_word(word)) return {};
  return std::unexpected(
      fmt::format("Expected {} in {}, got {}", word, context, describe_token_opt(peek())));
}

bool CypherParser::eat_soft_word(std::string_view word) {
  if (!at_soft_word(word)) return false;
  ++pos;
  return true;
}

bool CypherParser::at_soft_word(std::string_view word, std::size_t ahead) const {
  return is_soft_word(peek(ahead), word);
}

std::expected<std::string, std::string> CypherParser::expect_name(std::string_view context) {
  if (at_end()) return std::unexpected(fmt::format("Expected {}", context));
  // Advances before judging the token, and keeps the index because keyword_text looks the spelling
  // up by it: a name written `Order` comes back in that case if it has an entry.
  const std::size_t index = pos++;
  const CypherToken& token = tokens[index];
  if (token.kind == TokenKind::Identifier) return token.text;
  if (keyword_usable_as_name(token.kind)) return keyword_text(index);
  return std::unexpected(fmt::format("Expected {}, got {}", context, describe_with_hint(token)));
}

std::expected<LabelName, std::string> CypherParser::expect_label_name(std::string_view context) {
  if (at(TokenKind::Parameter)) {
    const CypherToken& token = take();
    // Parameter p gives the text `$p` and the param `p`; `param` is what sets it apart from a
    // literal name.
    return LabelName{"$" + token.text, token.text};
  }
  auto name = expect_name(context);
  if (!name) return std::unexpected(std::move(name.error()));
  return LabelName{std::move(*name), std::nullopt};
}

std::expected<std::string, std::string> CypherParser::consume_identifier() {
  if (at_end()) return std::unexpected(std::string("Expected identifier, got end of input"));
  const CypherToken& token = take();
  // Stricter than expect_name: a keyword fails here even when it is usable as a name.
  if (token.kind == TokenKind::Identifier) return token.text;
  return std::unexpected(fmt::format("Expected identifier, got {}", describe_with_hint(token)));
}

std::expected<void, std::string> CypherParser::expect_statement_end(std::string_view statement) {
  // The semicolon is optional, so the result of eat is ignored. A second one counts as a leftover
  // token and fails.
  eat(TokenKind::Semicolon);
  if (at_end()) return {};
  return std::unexpected(fmt::format(
      "unexpected token after {} statement: {} — schema commands are standalone statements and "
      "cannot be combined with other clauses",
      statement, describe_token(*peek())));
}

std::optional<std::string> CypherParser::unclosed_at(std::size_t index, std::string_view where,
                                                     std::optional<TokenKind> closer) {
  if (index >= tokens.size() || !is_keyword(tokens[index].kind)) return std::nullopt;
  const auto open = innermost_unclosed(tokens, index);
  // If the innermost unclosed opener is of another kind, it does not explain the missing closer:
  // waiting for `]` with a `(` innermost gives no message and leaves the position alone.
  if (!open || (closer && closer_of(tokens[*open].kind) != *closer)) return std::nullopt;
  const Enclosure& enclosure = enclosure_of(tokens[*open].kind);
  pos = *open;
  return fmt::format("Unclosed {}{}{}: this '{}' has no '{}' before {}", enclosure.name,
                     where.empty() ? "" : " in ", where, enclosure.open, enclosure.close,
                     describe_token(tokens[index]));
}

void CypherParser::skip_to_statement_end() {
  while (!at_end()) {
    if (take().kind == TokenKind::Semicolon) return;
  }
}

bool CypherParser::identifier_opens_load_csv() const {
  return at_soft_word("load") && at_soft_word("csv", 1);
}

// The cases list the exceptions, so a new keyword is usable as a name until it is added to them.
// Kinds that are not keywords give false, which is why expect_name tests Identifier first.
bool keyword_usable_as_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Match: case TokenKind::Optional: case TokenKind::Where:
    case TokenKind::Return: case TokenKind::With: case TokenKind::And: case TokenKind::Or:
    case TokenKind::Nulls: case TokenKind::Limit: case TokenKind::Skip: case TokenKind::Unwind:
    case TokenKind::Case: case TokenKind::When: case TokenKind::Then: case TokenKind::Else:
    case TokenKind::End: case TokenKind::Exists:
      return false;
    default:
      return is_keyword(kind);
  }
}

std::string describe_with_hint(const CypherToken& token) {
  if (!is_keyword(token.kind)) return describe_token(token);
  // Must stay behind the is_keyword test, as the looked-up keyword name is dereferenced directly.
  return fmt::format("{} — a reserved keyword; backtick it (`{}`) to use it as a name",
                     describe_token(token),
                     *token_to_keyword_name(static_cast<std::size_t>(token.kind)));
}

}  // namespace ombrel::graph::languages::cypher::parser
