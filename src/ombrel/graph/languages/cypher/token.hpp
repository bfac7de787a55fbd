#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::graph::languages::cypher {

// The 83 token kinds in their fixed order; the names appear in parse messages. Kinds
// Match..Xor are the keywords.
enum class TokenKind : std::uint8_t {
  Match, Optional, Where, Return, With, Order, By, As, And, Or, Not, In, Is, Null, Nulls, Limit,
  Skip, Unwind, Union, Intersect, Except, All, Distinct, Create, Set, Delete, Detach, Merge,
  Remove, Foreach, On, Asc, Desc, StartsWith, EndsWith, Contains, Case, When, Then, Else, End,
  True, False, Exists, Explain, Profile, Call, Yield, Over, Partition, Having, Xor,
  Parameter, LParen, RParen, LBracket, RBracket, LBrace, RBrace, Colon, Comma, Dot, Semicolon,
  Dash, GreaterThan, LessThan, Star, DotDot, Equals, NotEquals, LessThanEquals,
  GreaterThanEquals, RegexMatch, Plus, Slash, Percent, Pipe, DoublePipe, Identifier, StringLit,
  IntLit, FloatLit, BlockCommentOpen,
};
inline constexpr std::size_t kTokenKindCount = 83;
inline constexpr std::size_t kKeywordCount = 52;  // kinds 0 to 51

// The kind's name, such as "LParen".
std::string_view token_kind_name(TokenKind kind);
inline bool is_keyword(TokenKind kind) { return static_cast<std::size_t>(kind) < kKeywordCount; }

// One Cypher token: a kind and, for Parameter, Identifier and StringLit, a text (UTF-8; a
// parameter without its "$"), for IntLit an integer, for FloatLit a float.
struct CypherToken {
  TokenKind kind = TokenKind::Semicolon;
  std::string text;
  union {
    std::int64_t integer = 0;  // IntLit
    double number;             // FloatLit
  };

  CypherToken(TokenKind k) : kind(k) {}  // NOLINT: a payload-less kind reads as its token
  CypherToken(TokenKind k, std::string t) : kind(k), text(std::move(t)) {}
  static CypherToken identifier(std::string t) { return {TokenKind::Identifier, std::move(t)}; }
  static CypherToken string_lit(std::string t) { return {TokenKind::StringLit, std::move(t)}; }
  static CypherToken parameter(std::string t) { return {TokenKind::Parameter, std::move(t)}; }
  static CypherToken int_lit(std::int64_t i);
  static CypherToken float_lit(double f);

  // Same kind and equal payload; a NaN FloatLit equals nothing.
  friend bool operator==(const CypherToken& a, const CypherToken& b);
};

// The lower-case keyword name of kinds 0 to 51 ("starts" for StartsWith); none otherwise.
std::optional<std::string_view> token_to_keyword_name(std::size_t kind);

// The structural text messages print: `Match`, `Identifier("a\"b")`, `IntLit(-5)`,
// `FloatLit(2.0)`, `FloatLit(1e16)`, `FloatLit(1.5e-5)`, `FloatLit(inf)`.
std::string debug_string(const CypherToken& token);
// `Some(<token>)` or `None`.
std::string debug_string(const std::optional<CypherToken>& token);

// The text parse errors show after "got": keywords upper-cased, "$name", identifiers as
// written, strings in single quotes, numbers positional, punctuation as its symbol.
std::string describe_token(const CypherToken& token);
// describe_token, or "end of input" for no token.
std::string describe_token_opt(const CypherToken* token);

}  // namespace ombrel::graph::languages::cypher
