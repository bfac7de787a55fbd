/*
 * Runs the reading-clause parsers over tables of query text and checks both what they return and
 * where they leave the token cursor. In the table tests a case goes through parser_at, which
 * tokenizes the text and places the cursor, then through the parser function, whose result becomes
 * a string so that records and error messages can share one expected column. Positions count
 * tokens from zero, so a final position equals the number of tokens passed.
 */
#include "ombrel/graph/languages/cypher/parser/reading_clauses.hpp"

#include <string>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

CypherParser parser_at(std::string_view text, std::size_t pos) {
  // The token result is dereferenced without a check, so text must be something the tokenizer
  // accepts; the errors tested here come from the parser.
  CypherParser p(*tokenize_cypher_with_positions(text));
  p.pos = pos;
  return p;
}

TEST(CypherReadingClauses, MatchRecordsPathAssignmentsAndOptionalWhere) {
  struct Case {
    std::string_view text;
    bool optional;
    std::string_view expected;  // a piece of the clause's debug form, or the message
    std::size_t pos;
  };
  // WHERE is consumed only in the optional form: MATCH (n) WHERE stops at token 4 with
  // where_clause None, while the OPTIONAL MATCH text is read through to 11. The arrow --> counts
  // as three tokens, which gives 12 for the first case.
  const Case cases[] = {
      {"MATCH p = (a)-->(b)", false,
       "path_assignments: [PathAssignment { variable: \"p\", pattern_index: 0, is_shortest_path: "
       "false, all_shortest: false }]",
       12},
      {"MATCH p = shortestPath((a)-[*]-(b)) RETURN p", false,
       "PathAssignment { variable: \"p\", pattern_index: 0, is_shortest_path: true, all_shortest: "
       "false }",
       17},
      {"MATCH p = ALLSHORTESTPATHS((a)-[*]-(b))", false,
       "PathAssignment { variable: \"p\", pattern_index: 0, is_shortest_path: true, all_shortest: "
       "true }",
       17},
      {"MATCH (n) WHERE n.x > 1", false, "path_assignments: [], limit_hint: None, "
                                         "distinct_node_hint: None, where_clause: None", 4},
      {"OPTIONAL MATCH (n) WHERE n.x > 1", true,
       "OptionalMatch(MatchClause { patterns: [Pattern { elements: [Node(NodePattern { variable: "
       "Some(\"n\")",
       11},
      {"OPTIONAL MATCH (n) WHERE n.x > 1", true,
       "where_clause: Some(WhereClause { predicate: Comparison { left: PropertyAccess { variable: "
       "\"n\", property: \"x\" }, operator: GreaterThan, right: Literal(Int64(1)) } })",
       11},
      {"MATCH (a), (b)", false, "Node(NodePattern { variable: Some(\"b\")", 8},
      {"MATCH (a), p = (b)", false, "Unexpected token in MATCH pattern: =", 7},
      {"MATCH RETURN 1", false, "Expected a pattern in MATCH clause", 1},
      {"MATCH (a)-->", false, "Pattern parse error: Syntax error: expected '(', but reached end of "
                              "pattern. Pattern may be incomplete.", 7},
      {"MATCH p = shortestPath((a)-->(b)", false, "Expected RParen, but reached end of query", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // parse_match_clause consumes MATCH itself, so the cursor starts on that word: index 0, or 1
    // when OPTIONAL precedes it.
    CypherParser p = parser_at(c.text, c.optional ? 1 : 0);
    const auto clause = parse_match_clause(p, c.optional);
    const std::string got = clause ? ast::debug_string(*clause) : clause.error();
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    EXPECT_EQ(p.pos, c.pos);
  }
}

TEST(CypherReadingClauses, ReturnItemsAndColumnNames) {
  struct Case {
    std::string_view text;
    std::string_view columns;  // aliases ("-" for none), or the message
    std::size_t pos;
  };
  // Uniqueness is judged on the final column name: the alias, or else the expression's text. So b
  // AS a clashes with a, while 'x' keeps its quotes and does not clash with x. A bad alias token
  // has already been consumed when the error returns, hence position 4 for RETURN n AS 1.
  const Case cases[] = {
      {"RETURN a.x, a.x AS y", "- y", 10},
      {"RETURN a.x", "-", 4},
      {"RETURN n AS Order, m AS liMIT", "Order liMIT", 8},
      {"RETURN n = 1 AND m, count(*) AS c", "- c", 13},
      {"RETURN a.x, a.x", "Multiple result columns with the same name are not supported: 'a.x' "
                          "(rename one with AS)", 8},
      {"RETURN 'x', x", "- -", 4},
      {"RETURN 'x', 'x'", "Multiple result columns with the same name are not supported: ''x'' "
                          "(rename one with AS)", 4},
      {"RETURN a, b AS a", "Multiple result columns with the same name are not supported: 'a' "
                           "(rename one with AS)", 6},
      {"RETURN n AS 1", "Expected alias name after AS, got 1", 4},
      {"RETURN n AS 'x'", "Expected alias name after AS, got 'x'", 4},
      {"RETURN n AS", "Expected alias name after AS", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Unlike the MATCH test, this starts after the keyword, on the first item.
    CypherParser p = parser_at(c.text, 1);
    const auto items = parse_return_items(p);
    std::string got;
    if (!items) {
      got = items.error();
    } else {
      for (const ast::ReturnItem& item : *items) {
        if (!got.empty()) got += ' ';
        got += item.alias.value_or("-");
      }
    }
    EXPECT_EQ(got, c.columns);
    EXPECT_EQ(p.pos, c.pos);
  }
}

TEST(CypherReadingClauses, ReturnItemRestoresTheNestingCounter) {
  CypherParser p = parser_at("RETURN a OR b OR c", 1);
  // A nonzero start value tells restoring the counter apart from resetting it to zero.
  p.depth = 7;
  ASSERT_TRUE(parse_return_item(p).has_value());
  EXPECT_EQ(p.depth, 7u);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::parser
