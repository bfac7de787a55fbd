/*
 * Checks how a pattern in the Cypher token stream is rendered back to text and what the separate
 * pattern parser makes of that text. The tests tokenize a query, set the cursor past the leading
 * token by hand, and call functions that advance the cursor of the same CypherParser. The first
 * table pins the rendered text and the final cursor, the second passes the text on to
 * pm::parse_pattern, and the last test covers patterns inside subquery braces.
 */
#include "ombrel/graph/languages/cypher/parser/match_pattern.hpp"

#include <string>

#include <gtest/gtest.h>

#include "ombrel/graph/core/pattern_matching/parser.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

namespace pm = core::pattern_matching;

// The parser over `text`, positioned after its first token (MATCH).
CypherParser after_first_token(std::string_view text) {
  // The text must be one the tokenizer accepts, because its result is dereferenced without a
  // check.
  CypherParser p(*tokenize_cypher_with_positions(text));
  p.pos = 1;
  return p;
}

TEST(CypherPatternText, RendersTheTokensOfOnePattern) {
  struct Case {
    std::string_view query;
    std::string_view text;  // or the message
    // Counts tokens, not characters. In `MATCH (n)--(m), (m)--(k)` MATCH is token 0 and each dash
    // is its own token, so the comma is token 9 and the cursor stops on it without consuming it.
    std::size_t pos;        // where the pattern ended
  };
  // Names that are keywords or hold special characters come out in backticks, while `MATCH` as a
  // label loses its quotes. Floats keep a decimal point and lose their exponent, so 1e20 becomes
  // 21 digits and `.0`. The lowest 64-bit integer arrives with its sign as one token, which is why
  // that pattern ends at 9.
  const Case cases[] = {
      {"MATCH (n:Person {name: 'Ann'})-[:KNOWS*1..2]->(m) RETURN m",
       "(n:Person{name:'Ann'})-[:KNOWS*1..2]->(m)", 25},
      {"MATCH (n {name: 'it\\'s a \\\\ b'})", "(n{name:'it\\'s a \\\\ b'})", 9},
      {"MATCH (n {id: $id, x: 2.0, y: 1e20})", "(n{id:$id,x:2.0,y:100000000000000000000.0})", 17},
      {"MATCH (n)--(m), (m)--(k)", "(n)--(m)", 9},
      {"MATCH (a)-[r:Order]->(b)", "(a)-[r:`Order`]->(b)", 15},
      {"MATCH (n:Null {null: 1})", "(n:`Null`{`null`:1})", 11},
      {"MATCH (n:True {flag: true})", "(n:`True`{flag:true})", 11},
      {"MATCH (n:`MATCH`:`a:b`) ORDER BY", "(n:MATCH:`a:b`)", 8},
      {"MATCH (n:`Straße`)-[:`A|B`]->(m)", "(n:`Straße`)-[:`A|B`]->(m)", 16},
      {"MATCH (n {x: -9223372036854775808})", "(n{x:-9223372036854775808})", 9},
      {"MATCH (n)-[*1..3]->(m) WHERE", "(n)-[*1..3]->(m)", 16},
      {"MATCH (a) OPTIONAL MATCH", "(a)", 4},
      {"MATCH (a) LOAD CSV", "(a)", 4},
      {"MATCH RETURN 1", "", 1},
      // Pieces that would run together into one pattern token are kept apart.
      {"MATCH (n {year: 19 99})", "(n{year:19 99})", 10},
      {"MATCH (n Person)", "(n Person)", 5},
      // Refused tokens, reported after the token.
      {"MATCH (n {x: null})", "Unexpected token in MATCH pattern: NULL — a reserved keyword; "
                              "backtick it (`null`) to use it as a name", 7},
      {"MATCH (n {x: 1e999})", "Unexpected token in MATCH pattern: inf", 7},
      {"MATCH (n);", "(n)", 4},
      {"MATCH (n)-[;]->(m)", "Unexpected token in MATCH pattern: ;", 7},
      {"MATCH (n;)", "Unexpected token in MATCH pattern: ;", 4},
      {"MATCH (a), p = (b)", "(a)", 4},
      {"MATCH (n WHERE)", "Unexpected token in MATCH pattern: WHERE — a reserved keyword; "
                          "backtick it (`where`) to use it as a name", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CypherParser p = after_first_token(c.query);
    const auto text = extract_pattern_string(p);
    // The text column holds either outcome, so a rendered pattern and a refusal go through the
    // same comparison.
    EXPECT_EQ(text ? *text : text.error(), c.text);
    EXPECT_EQ(p.pos, c.pos);
  }
}

// The rendered text parses to what the query meant.
TEST(CypherPatternText, RenderedTextParsesBack) {
  struct Case {
    std::string_view query;
    std::string_view expected;  // a piece of the parsed pattern's debug form, or the message
  };
  // The last two rows render without error and are refused only by the pattern parser. The space
  // kept in `19 99` matters here: joined, the digits would read as the valid number 1999.
  const Case cases[] = {
      {"MATCH (n {x: 2.0})", "properties: Some({\"x\": Equals(Float64(2.0))})"},
      {"MATCH (n {x: 1e20})", "properties: Some({\"x\": Equals(Float64(100000000000000000000.0))})"},
      {"MATCH (n {s: 'a\\'b\\\\c'})", "properties: Some({\"s\": Equals(String(\"a'b\\\\c\"))})"},
      {"MATCH (n:`a:b`)", "node_type: Some(\"a:b\"), extra_labels: []"},
      {"MATCH (n:`Straße`)-[:`A|B`]->(m)", "connection_type: Some(\"A|B\"), connection_types: None"},
      {"MATCH (n)-[:`my type`|OTHER]->(m)",
       "connection_type: Some(\"my type\"), connection_types: Some([\"my type\", \"OTHER\"])"},
      {"MATCH (a)-[r:Order]->(b)", "connection_type: Some(\"Order\")"},
      {"MATCH (n:Null {null: 1})", "node_type: Some(\"Null\"), extra_labels: [], alt_labels: None, "
                                   "properties: Some({\"null\": Equals(Int64(1))})"},
      {"MATCH (n {id: $id})", "properties: Some({\"id\": EqualsParam(\"id\")})"},
      {"MATCH (n {year: 19 99})", "Expected property key in properties block. Example: {name: "
                                  "'Alice', age: 30}"},
      {"MATCH (n Person)", "Syntax error: expected ')', but found 'identifier'. Check your "
                           "pattern syntax."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CypherParser p = after_first_token(c.query);
    const auto text = extract_pattern_string(p);
    // The text is dereferenced below, so a failed extraction has to end the test here.
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto pattern = pm::parse_pattern(*text);
    const std::string got = pattern ? pm::debug_string(*pattern) : pattern.error();
    // Only a fragment is searched for, because the debug form also spells out the rest of the
    // pattern.
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
}

TEST(CypherPatternText, SubqueryPatternsAndGroups) {
  CypherParser p(*tokenize_cypher_with_positions(
      "{ MATCH (a)--(b), (b)--(c) MATCH (c)--(d) WHERE d.x > 1 }"));
  // Skips the opening brace, so the cursor stands on the inner MATCH.
  p.pos = 1;
  const auto body = parse_pattern_subquery_patterns(p, TokenKind::RBrace);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(body->patterns.size(), 3u);
  // One entry per pattern, giving the MATCH it came from: the two joined by a comma share group 0,
  // and the second MATCH opens group 1.
  EXPECT_EQ(body->pattern_groups, (std::vector<std::size_t>{0, 0, 1}));
  // The WHERE is left unconsumed for the caller to parse.
  EXPECT_TRUE(p.at(TokenKind::Where));

  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case failures[] = {
      {"COUNT { }", "Expected a pattern inside EXISTS { }"},
      {"COUNT { (n)-- }", "Pattern parse error in EXISTS: Syntax error: expected '(', but reached "
                          "end of pattern. Pattern may be incomplete."},
      {"COUNT { (n {x: 1e999}) }", "Unexpected token in EXISTS pattern: inf"},
      {"COUNT { (n)--()", "Expected RBrace, but reached end of query"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    CypherParser q(*tokenize_cypher_with_positions(c.text));
    // Skips COUNT only; the opening brace is still ahead when the subquery parser starts.
    q.pos = 1;
    const auto count = parse_count_subquery(q);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error(), c.message);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::parser
