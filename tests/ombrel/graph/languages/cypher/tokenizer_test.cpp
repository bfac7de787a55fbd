/*
 * Checks the Cypher tokenizer by turning its output into one line of text and comparing that with
 * a table. render runs the tokenizer and prints tokens with positions, followed by the source
 * spelling of keywords, or else the error message, so one string comparison covers kinds,
 * payloads, positions and errors together. Since it prints through debug_string, a change to that
 * form shows up in the tokenizer table as well as in the token text table. Token equality and
 * keyword names are tested directly.
 */
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ombrel::graph::languages::cypher {
namespace {

// "Kind@pos Kind(payload)@pos ... | index:text ..." or "error: message".
std::string render(std::string_view text) {
  // A failure yields just the message, so the tokens read before the bad character are not part of
  // what a case can check.
  const auto result = tokenize_cypher_with_positions(text);
  if (!result) return "error: " + result.error();
  std::string out;
  for (const PositionedToken& t : result->tokens) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}@{}", debug_string(t.token), t.position);
  }
  // The bar appears only when at least one keyword was read, so a text without keywords renders as
  // its tokens alone. The number before each spelling is an index into the tokens, not a character
  // position: in match (n) RETURN n, RETURN is token 4 at position 10.
  if (!result->keyword_texts.empty()) out += " |";
  for (const KeywordText& k : result->keyword_texts) out += fmt::format(" {}:{}", k.token_index, k.text);
  return out;
}

TEST(CypherTokenizer, Cases) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // A position is the zero-based character where a token starts, except that parameters and
  // backtick identifiers point at the name itself: $name is at 1, and $(name) starting at 6 is at
  // 8. A dot joins a number only when a digit follows, so 1..5 gives 1, DotDot, 5 and 1.e5 splits
  // after the 1. The smallest Int64 needs its minus sign read with the digits, because
  // 9223372036854775808 alone is past the range.
  const Case cases[] = {
      {"", ""},
      {" \t\n\f\r ", ""},
      {"a \t\n\f\r(b)%", "Identifier(\"a\")@0 LParen@6 Identifier(\"b\")@7 RParen@8 Percent@9"},
      {"match (n) RETURN n",
       "Match@0 LParen@6 Identifier(\"n\")@7 RParen@8 Return@10 Identifier(\"n\")@17 | 0:match "
       "4:RETURN"},
      {"oRdEr BY ascending DESCENDING starts WITH ends ORDERS order_id",
       "Order@0 By@6 Asc@9 Desc@19 StartsWith@30 With@37 EndsWith@42 Identifier(\"ORDERS\")@47 "
       "Identifier(\"order_id\")@54 | 0:oRdEr 1:BY 2:ascending 3:DESCENDING 4:starts 5:WITH 6:ends"},
      {"n.prop <> 1", "Identifier(\"n\")@0 Dot@1 Identifier(\"prop\")@2 NotEquals@7 IntLit(1)@10"},
      {"n.prop != 1", "Identifier(\"n\")@0 Dot@1 Identifier(\"prop\")@2 NotEquals@7 IntLit(1)@10"},
      {"<= >= =~ = < > || | .. . ; : % + * /",
       "LessThanEquals@0 GreaterThanEquals@3 RegexMatch@6 Equals@9 LessThan@11 GreaterThan@13 "
       "DoublePipe@15 Pipe@18 DotDot@20 Dot@23 Semicolon@25 Colon@27 Percent@29 Plus@31 Star@33 "
       "Slash@35"},
      {"->(<-)", "Dash@0 GreaterThan@1 LParen@2 LessThan@3 Dash@4 RParen@5"},
      // Positions count characters, not bytes.
      {"'é' x é", "error: Unexpected character 'é' at position 6"},
      {"'é' x", "StringLit(\"é\")@0 Identifier(\"x\")@4"},
      {"// é😀\nx `ü` y '\\é' z", "Identifier(\"x\")@6 Identifier(\"ü\")@9 Identifier(\"y\")@12 "
                                   "StringLit(\"é\")@14 Identifier(\"z\")@19"},
      {"`😀` ¿", "error: Unexpected character '¿' at position 4"},
      {"'it''s'", "StringLit(\"it\")@0 StringLit(\"s\")@4"},
      {"'it\\'s' \"it's\"", "StringLit(\"it's\")@0 StringLit(\"it's\")@8"},
      {"'\\u00e9' '\\u00E9x'", "StringLit(\"é\")@0 StringLit(\"éx\")@9"},
      {"'\\uD800'", "StringLit(\"uD800\")@0"},
      {"'\\uZZ'", "StringLit(\"uZZ\")@0"},
      {"'\\u12'", "StringLit(\"u12\")@0"},
      {"'\\q\\\\\\n\\t\\r\\\"'", "StringLit(\"q\\\\\\n\\t\\r\\\"\")@0"},
      {"'a\nb'", "StringLit(\"a\\nb\")@0"},
      {"'abc", "error: Unterminated string literal: 'abc"},
      {"\"a\\", "error: Unterminated string literal: \"a\\"},
      {"1..5", "IntLit(1)@0 DotDot@1 IntLit(5)@3"},
      {"1.e5", "IntLit(1)@0 Dot@1 Identifier(\"e5\")@2"},
      {"0x1F", "IntLit(0)@0 Identifier(\"x1F\")@1"},
      {"1e5 2.5 1E+2 3e-2 007", "FloatLit(100000.0)@0 FloatLit(2.5)@4 FloatLit(100.0)@8 "
                                "FloatLit(0.03)@13 IntLit(7)@18"},
      {".5 .5e3", "FloatLit(0.5)@0 FloatLit(0.5)@3 Identifier(\"e3\")@5"},
      {"1e", "error: Invalid float: 1e"},
      {"2E+", "error: Invalid float: 2E+"},
      {"1e999", "FloatLit(inf)@0"},
      {"9223372036854775807", "IntLit(9223372036854775807)@0"},
      {"9223372036854775808", "error: Invalid integer: 9223372036854775808"},
      {"99999999999999999999", "error: Invalid integer: 99999999999999999999"},
      {"-9223372036854775808", "IntLit(-9223372036854775808)@0"},
      {"5 -9223372036854775808", "IntLit(5)@0 IntLit(-9223372036854775808)@2"},
      {"$name $(name) $0 $_x", "Parameter(\"name\")@1 Parameter(\"name\")@8 Parameter(\"0\")@15 "
                               "Parameter(\"_x\")@18"},
      {"$ x", "error: Expected parameter name after '$' at position 1"},
      {"$()", "error: Expected parameter name after '$' at position 2"},
      {"$(a b)",
       "error: Expected ')' closing '$(a' at position 3. $(...) takes a parameter name only."},
      {"`my label` `a``b` `MATCH` ``", "Identifier(\"my label\")@1 Identifier(\"a`b\")@12 "
                                       "Identifier(\"MATCH\")@19 Identifier(\"\")@27"},
      {"`é x`", "Identifier(\"é x\")@1"},
      {"`abc", "error: Unterminated backtick identifier: `abc"},
      {"RETURN 1 // comment", "Return@0 IntLit(1)@7 | 0:RETURN"},
      {"RETURN 1 // comment\nx", "Return@0 IntLit(1)@7 Identifier(\"x\")@20 | 0:RETURN"},
      {"MATCH (n) /* c */ RETURN n",
       "Match@0 LParen@6 Identifier(\"n\")@7 RParen@8 BlockCommentOpen@10 Identifier(\"c\")@13 "
       "Star@15 Slash@16 Return@18 Identifier(\"n\")@25 | 0:MATCH 8:RETURN"},
      {"/* it's */", "error: Unterminated string literal: 's */"},
      {"a ^ b", "error: Unexpected character '^' at position 2"},
      {"a\vb", "error: Unexpected character '\v' at position 1"},
      {"!", "error: Unexpected character '!' at position 0. Did you mean '!='?"},
      {"a !b", "error: Unexpected character '!' at position 2. Did you mean '!='?"},
      {"\xff", "error: invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc3", "error: incomplete utf-8 byte sequence from index 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render(c.text), c.expected);
  }
}

TEST(CypherTokenizer, EqualityComparesPayloadsAndNaNEqualsNothing) {
  EXPECT_EQ(CypherToken::identifier("a"), CypherToken::identifier("a"));
  EXPECT_FALSE(CypherToken::identifier("a") == CypherToken::string_lit("a"));
  EXPECT_FALSE(CypherToken::identifier("a") == CypherToken::identifier("A"));
  // IEEE comparison applies to float payloads: the two zeros are equal although their bits differ,
  // and NaN is unequal even to itself, so a token holding NaN cannot be found by equality.
  EXPECT_EQ(CypherToken::float_lit(0.0), CypherToken::float_lit(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(CypherToken::float_lit(nan) == CypherToken::float_lit(nan));
  EXPECT_EQ(CypherToken(TokenKind::Comma), CypherToken(TokenKind::Comma));
}

TEST(CypherTokenizer, TokenTexts) {
  struct Case {
    CypherToken token;
    std::string_view debug;
    std::string_view description;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // debug_string uses an exponent at 1e16 and 1e20 and for small values such as 1.5e-5, while
  // 9999999999999998.0 and 0.0001 stay plain, and whole floats keep a .0 that tells them from
  // integers. describe_token writes plain digits at these sizes and drops the .0, so 2.0 reads as
  // 2. It does not escape text either: a line feed in a string stays a real line feed between the
  // single quotes.
  const Case cases[] = {
      {CypherToken::float_lit(1e16), "FloatLit(1e16)", "10000000000000000"},
      {CypherToken::float_lit(1.5e-5), "FloatLit(1.5e-5)", "0.000015"},
      {CypherToken::float_lit(2.0), "FloatLit(2.0)", "2"},
      {CypherToken::float_lit(0.5), "FloatLit(0.5)", "0.5"},
      {CypherToken::float_lit(1e20), "FloatLit(1e20)", "100000000000000000000"},
      {CypherToken::float_lit(9999999999999998.0), "FloatLit(9999999999999998.0)",
       "9999999999999998"},
      {CypherToken::float_lit(0.0001), "FloatLit(0.0001)", "0.0001"},
      {CypherToken::float_lit(0.0), "FloatLit(0.0)", "0"},
      {CypherToken::float_lit(inf), "FloatLit(inf)", "inf"},
      {CypherToken::identifier("a\"b"), "Identifier(\"a\\\"b\")", "a\"b"},
      {CypherToken::string_lit("it's\n"), "StringLit(\"it's\\n\")", "'it's\n'"},
      {CypherToken::parameter("p"), "Parameter(\"p\")", "$p"},
      {CypherToken::int_lit(-5), "IntLit(-5)", "-5"},
      {TokenKind::NotEquals, "NotEquals", "<>"},
      {TokenKind::StartsWith, "StartsWith", "STARTS"},
      {TokenKind::Desc, "Desc", "DESC"},
      {TokenKind::Match, "Match", "MATCH"},
      {TokenKind::DoublePipe, "DoublePipe", "||"},
      {TokenKind::LParen, "LParen", "("},
      {TokenKind::DotDot, "DotDot", ".."},
      {TokenKind::BlockCommentOpen, "BlockCommentOpen", "/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(debug_string(c.token), c.debug);
    EXPECT_EQ(describe_token(c.token), c.description);
  }
  // Null is a valid argument here and means that no token is left, while an empty optional prints
  // as None.
  EXPECT_EQ(describe_token_opt(nullptr), "end of input");
  EXPECT_EQ(debug_string(std::optional<CypherToken>()), "None");
  EXPECT_EQ(debug_string(std::optional<CypherToken>(TokenKind::Match)), "Some(Match)");
  // Keyword names are looked up by number and come back in lower case. 51 still has a name, and
  // 52, just past it, gives an empty optional.
  EXPECT_EQ(token_to_keyword_name(33), "starts");
  EXPECT_EQ(token_to_keyword_name(51), "xor");
  EXPECT_EQ(token_to_keyword_name(52), std::nullopt);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
