/*
 * Names, compares and prints tokens. The tables are indexed by a kind's numeric value, directly or
 * by an offset, so their order must follow the enum's. debug_string joins the kind name and
 * payload, while describe_token gives text close to the query's spelling. Both choose the payload
 * by kind, because the integer and the float share one union.
 */
#include "ombrel/graph/languages/cypher/token.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/number_text.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

// A kind added or moved in the enum needs the same change here. A missing entry still compiles,
// but shifts the later names and leaves the last one empty.
constexpr std::array<std::string_view, kTokenKindCount> kKindNames = {
    "Match", "Optional", "Where", "Return", "With", "Order", "By", "As", "And", "Or", "Not", "In",
    "Is", "Null", "Nulls", "Limit", "Skip", "Unwind", "Union", "Intersect", "Except", "All",
    "Distinct", "Create", "Set", "Delete", "Detach", "Merge", "Remove", "Foreach", "On", "Asc",
    "Desc", "StartsWith", "EndsWith", "Contains", "Case", "When", "Then", "Else", "End", "True",
    "False", "Exists", "Explain", "Profile", "Call", "Yield", "Over", "Partition", "Having",
    "Xor", "Parameter", "LParen", "RParen", "LBracket", "RBracket", "LBrace", "RBrace", "Colon",
    "Comma", "Dot", "Semicolon", "Dash", "GreaterThan", "LessThan", "Star", "DotDot", "Equals",
    "NotEquals", "LessThanEquals", "GreaterThanEquals", "RegexMatch", "Plus", "Slash",
    "Percent", "Pipe", "DoublePipe", "Identifier", "StringLit", "IntLit", "FloatLit",
    "BlockCommentOpen"};

// Entries must be plain a to z, because describe_token upper-cases them by arithmetic.
constexpr std::array<std::string_view, kKeywordCount> kKeywordNames = {
    "match", "optional", "where", "return", "with", "order", "by", "as", "and", "or", "not",
    "in", "is", "null", "nulls", "limit", "skip", "unwind", "union", "intersect", "except",
    "all", "distinct", "create", "set", "delete", "detach", "merge", "remove", "foreach", "on",
    "asc", "desc", "starts", "ends", "contains", "case", "when", "then", "else", "end", "true",
    "false", "exists", "explain", "profile", "call", "yield", "over", "partition", "having",
    "xor"};

// Symbols of the punctuation kinds Parameter + 1 (LParen) to DoublePipe.
constexpr std::array<std::string_view, 25> kSymbols = {
    "(", ")", "[", "]", "{", "}", ":", ",", ".", ";", "-", ">", "<",
    "*", "..", "=", "<>", "<=", ">=", "=~", "+", "/", "%", "|", "||"};

bool has_text(TokenKind kind) {
  return kind == TokenKind::Identifier || kind == TokenKind::StringLit ||
         kind == TokenKind::Parameter;
}

// Shortest round-trip digits, ".0" on whole values, exponent form from 1e16 up and below 1e-4.
std::string float_debug_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::array<char, 64> buf{};
  const double magnitude = std::fabs(x);
  // Zero is below 1e-4 but stays in fixed form and prints as 0.0. These bounds also keep the fixed
  // text short enough for buf.
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), x,
                                   std::chars_format::scientific).ptr;
    const std::string_view text(buf.data(), end - buf.data());
    // to_chars writes a sign and at least two exponent digits: 1e+16 and 1.5e-05. The steps below
    // drop the plus and the leading zeros, giving 1e16 and 1.5e-5.
    const std::size_t e = text.find('e');
    std::string out(text.substr(0, e + 1));
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    if (exponent.front() == '-') {
      out += '-';
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    return out += exponent;
  }
  const auto end =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed).ptr;
  std::string out(buf.data(), end);
  // Fixed form writes the value 2 as "2"; the suffix keeps it distinct from an integer's text.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

CypherToken CypherToken::int_lit(std::int64_t i) {
  CypherToken token(TokenKind::IntLit);
  token.integer = i;
  return token;
}

CypherToken CypherToken::float_lit(double f) {
  CypherToken token(TokenKind::FloatLit);
  // The constructor leaves integer as the active union member; this assignment makes number the
  // active one.
  token.number = f;
  return token;
}

// Kinds are compared first, so that both tokens hold the same union member when it is read. Kinds
// without a payload are equal at once.
bool operator==(const CypherToken& a, const CypherToken& b) {
  if (a.kind != b.kind) return false;
  if (has_text(a.kind)) return a.text == b.text;
  if (a.kind == TokenKind::IntLit) return a.integer == b.integer;
  if (a.kind == TokenKind::FloatLit) return a.number == b.number;
  return true;
}

std::optional<std::string_view> token_to_keyword_name(std::size_t kind) {
  // The argument is a raw number, not a TokenKind, so it is checked before the table read; 52
  // (Parameter) already gives none.
  if (kind >= kKeywordCount) return std::nullopt;
  return kKeywordNames[kind];
}

std::string debug_string(const CypherToken& token) {
  const std::string_view name = token_kind_name(token.kind);
  if (has_text(token.kind)) return fmt::format("{}({})", name, common::text::debug_quoted(token.text));
  if (token.kind == TokenKind::IntLit) return fmt::format("{}({})", name, token.integer);
  if (token.kind == TokenKind::FloatLit) return fmt::format("{}({})", name, float_debug_text(token.number));
  return std::string(name);
}

std::string debug_string(const std::optional<CypherToken>& token) {
  return token ? fmt::format("Some({})", debug_string(*token)) : "None";
}

std::string describe_token(const CypherToken& token) {
  const auto index = static_cast<std::size_t>(token.kind);
  // Keywords must return before the switch: in its default case the unsigned subtraction would
  // wrap for them.
  if (is_keyword(token.kind)) {
    std::string upper(kKeywordNames[index]);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    return upper;
  }
  switch (token.kind) {
    case TokenKind::Parameter: return "$" + token.text;
    case TokenKind::Identifier: return token.text;
    case TokenKind::StringLit: return fmt::format("'{}'", token.text);
    case TokenKind::IntLit: return fmt::format("{}", token.integer);
    case TokenKind::FloatLit: return datatypes::shortest_float_text(token.number);
    case TokenKind::BlockCommentOpen: return "/*";
    // Just LParen to DoublePipe arrive here. Dash is 63 and LParen 53, so entry 10 gives "-".
    default: return std::string(kSymbols[index - static_cast<std::size_t>(TokenKind::LParen)]);
  }
}

std::string describe_token_opt(const CypherToken* token) {
  return token ? describe_token(*token) : "end of input";
}

}  // namespace ombrel::graph::languages::cypher
