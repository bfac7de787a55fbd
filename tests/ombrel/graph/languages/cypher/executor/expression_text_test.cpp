/*
 * Checks the text that expression_to_string gives for an expression tree and the column name that
 * return_item_column_name gives for a return item. Query text goes through the tokenizer and the
 * parser, and the tree is rendered back and compared with a fixed string. Trees that parsing does
 * not yield are put together by hand, among them a very deep one rendered on a small stack. Texts
 * are compared byte for byte, so a change of spacing, parentheses or placeholder wording shows up
 * here.
 */
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"

#include <string>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// Parses from the boolean OR level down, so arithmetic, predicates and AND/OR chains are all
// accepted. The at_end check catches a text of which only a prefix was parsed.
ast::Expression parsed(std::string_view text) {
  parser::CypherParser p(*tokenize_cypher_with_positions(text));
  auto expr = parser::parse_boolean_or_expression(p);
  // EXPECT rather than ASSERT, since gtest's fatal assertions return void and do not compile in a
  // function with a result. The message is evaluated on failure alone, so error() is not called on
  // a parsed expression.
  EXPECT_TRUE(expr.has_value()) << text << ": " << expr.error();
  EXPECT_TRUE(p.at_end()) << text;
  // After a failed parse the caller gets an empty expression, so the remaining cases still run.
  return expr ? std::move(*expr) : ast::Expression{};
}

TEST(ExpressionText, Golden) {
  struct Case {
    std::string_view query;
    std::string_view text;
  };
  // The rendered text is normalised, not copied from the source. Parentheses follow from the tree:
  // `(a - b) - c` loses them because subtraction groups to the left, while `a - (b - c)` keeps
  // them. 1e20 is written out with a trailing .0, an explicit ASC and the argument of rank are
  // dropped, and filter conditions, CASE and boolean connectives shrink to placeholders.
  const Case cases[] = {
      {"n.name", "n.name"},
      {"n", "n"},
      {"'abc'", "'abc'"},
      {"2.0", "2.0"},
      {"2.5", "2.5"},
      {"1e20", "100000000000000000000.0"},
      {"null", "null"},
      {"true", "true"},
      {"42", "42"},
      {"count(DISTINCT n.genre)", "count(DISTINCT n.genre)"},
      {"count(*)", "count(*)"},
      {"coalesce(a, 'x', 1)", "coalesce(a, 'x', 1)"},
      {"a + b - c * d / e % f", "a + b - c * d / e % f"},
      {"12 / 4 * (3 - 2 * 4)", "12 / 4 * (3 - 2 * 4)"},
      {"(a + b) * c", "(a + b) * c"},
      {"a - (b - c)", "a - (b - c)"},
      {"(a - b) - c", "a - b - c"},
      {"a / (b * c)", "a / (b * c)"},
      {"-(a + b)", "-(a + b)"},
      {"(a + b)[0]", "(a + b)[0]"},
      {"'it\\'s' + 'a\\\\b'", "'it\\'s' + 'a\\\\b'"},
      {"'a' || b", "'a' || b"},
      {"-n.x", "-n.x"},
      {"[1, 'two', [3]]", "[1, 'two', [3]]"},
      {"CASE WHEN a THEN 1 ELSE 2 END", "CASE"},
      {"CASE x WHEN 1 THEN 'a' END", "CASE"},
      {"$p", "$p"},
      {"[x IN xs WHERE x > 1 | x * 2]", "[x IN xs WHERE ... | x * 2]"},
      {"[x IN xs]", "[x IN xs]"},
      {"[x IN xs WHERE x > 1]", "[x IN xs WHERE ...]"},
      {"a.b[0]", "a.b[0]"},
      {"xs[1..]", "xs[1..]"},
      {"xs[..2]", "xs[..2]"},
      {"xs[..]", "xs[..]"},
      {"xs[1..2]", "xs[1..2]"},
      {"n{.name, .*, total: n.a + 1}", "n {.name, .*, total: n.a + 1}"},
      {"n.x IS NULL", "n.x IS NULL"},
      {"n.x IS NOT NULL", "n.x IS NOT NULL"},
      {"{a: 1, b: 'x'}", "{a: 1, b: 'x'}"},
      {"all(x IN xs WHERE x > 0)", "all(x IN xs WHERE ...)"},
      {"any(x IN xs WHERE x > 0)", "any(x IN xs WHERE ...)"},
      {"none(x IN xs WHERE x > 0)", "none(x IN xs WHERE ...)"},
      {"single(x IN xs WHERE x > 0)", "single(x IN xs WHERE ...)"},
      {"reduce(s = 0, x IN xs | s + x)", "reduce(s = ..., x IN xs | ...)"},
      {"f(x).a", "f(x).a"},
      {"row_number() OVER (PARTITION BY a ORDER BY b DESC, c)",
       "row_number() OVER (PARTITION BY a ORDER BY b DESC, c)"},
      {"row_number() OVER (ORDER BY b)", "row_number() OVER (ORDER BY b)"},
      {"rank(x) OVER (PARTITION BY a, b ORDER BY c ASC)", "rank() OVER (PARTITION BY a, b ORDER BY c)"},
      {"COUNT { (n)-->() }", "count{...}"},
      {"size((n)-->())", "count{...}"},
      // Predicates inside PredicateExpr.
      {"n.name = 'x'", "n.name = 'x'"},
      {"a <> b", "a <> b"},
      {"a < 1", "a < 1"},
      {"a <= 1", "a <= 1"},
      {"a > 1", "a > 1"},
      {"a >= 1", "a >= 1"},
      {"a =~ 'x.*'", "a =~ 'x.*'"},
      {"a STARTS WITH 'x'", "a STARTS WITH 'x'"},
      {"a ENDS WITH 'x'", "a ENDS WITH 'x'"},
      {"a CONTAINS 'x'", "a CONTAINS 'x'"},
      {"n:Person", "n:Person"},
      {"a AND b", "predicate(...)"},
      {"a OR b", "predicate(...)"},
      {"a XOR b", "predicate(...)"},
      {"NOT a", "predicate(...)"},
      {"NOT a IS NULL", "predicate(...)"},
      {"x IN [1, 2]", "predicate(...)"},
      {"x IN xs", "predicate(...)"},
      {"EXISTS { (n)-->() }", "predicate(...)"},
      {"n:A:B", "predicate(...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(expression_to_string(parsed(c.query)), c.text);
  }

  // Forms the parser does not build.
  const ast::Expression in_set{ast::Expression::PredicateExpr{ast::Predicate{ast::Predicate::InLiteralSet{
      parsed("x"), datatypes::MembershipSet({datatypes::Value::int64(1)})}}}};
  EXPECT_EQ(expression_to_string(in_set), "predicate(...)");
  // A negated null test held as a predicate gets the placeholder, although the parsed `n.x IS NOT
  // NULL` of the table renders in full: the parser builds another form for it.
  const ast::Expression is_not_null{ast::Expression::PredicateExpr{
      ast::Predicate{ast::Predicate::IsNotNull{parsed("x")}}}};
  EXPECT_EQ(expression_to_string(is_not_null), "predicate(...)");
  EXPECT_EQ(expression_to_string(parsed("row_number() OVER (ORDER BY b)")), "row_number() OVER (ORDER BY b)");
  // With neither partition nor order, the parentheses after OVER stay and are empty.
  ast::Expression::WindowFunction bare{"rank", {}, {}};
  EXPECT_EQ(expression_to_string(ast::Expression{bare}), "rank() OVER ()");
}

TEST(ExpressionText, ReturnItemColumnNameIsTheAliasWhenThereIsOne) {
  EXPECT_EQ(return_item_column_name({parsed("n.name"), std::nullopt}), "n.name");
  EXPECT_EQ(return_item_column_name({parsed("n.name"), "Name"}), "Name");
  // An alias that is also a Cypher keyword comes back bare, without backticks.
  EXPECT_EQ(return_item_column_name({parsed("count(*)"), "order"}), "order");
}

// The text of a tree deeper than a 256 KiB stack holds frames for continues on fresh stack
// segments.
TEST(ExpressionText, DeepChainsRenderOnASmallThreadStack) {
  // Each step wraps the tree in one more property access, so the expected text has 1 + 2 * 20000 =
  // 40001 characters.
  constexpr int kSteps = 20000;
  ast::Expression deep = ast::testing::var("n");
  std::string expected = "n";
  for (int i = 0; i < kSteps; ++i) {
    deep = ast::Expression{ast::Expression::ExprPropertyAccess{std::move(deep), "a"}};
    expected += ".a";
  }
  std::string text;
  // Only the rendering runs on the small stack. The tree is built and the texts are compared
  // outside it, so an overflow here points at the recursion of expression_to_string.
  ast::testing::run_on_small_stack([&] { text = expression_to_string(deep); });
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
