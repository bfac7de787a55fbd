/*
 * Pins down how predicates are judged in three-valued logic, how constants are folded before rows
 * are read, and how WHERE then filters rows. The first tests judge a predicate against one
 * prepared row and compare the outcome as text. The folding tests compare debug strings of the
 * folded tree and of a tree parsed from the expected form. The last tests send numbered rows
 * through execute_where or retain_rows_matching and read back the ids of the survivors, which
 * shows both which rows stay and in what order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/expression/expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/form_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Adds nothing to its base; it gives these tests their own suite name over the inherited executor_
// and row_.
class PredicateTruth : public FormGraphTest {};

TEST_F(PredicateTruth, Table) {
  struct Case {
    const char* text;
    // One of true, false and null, or "error: " followed by the message, so a failure is compared
    // in the same way as a truth value.
    const char* expected;
  };
  // The order of operands matters for errors but not for nulls. `false AND 1 / 0 = 1` is false
  // because the right side is not reached, while `1 / 0 = 1 AND false` fails on its left side.
  // `null = 1 AND false` is still false, since a null on the left does not settle the answer.
  // Likewise `1 IN [1, 1 / 0]` stops at the match, but `2 IN [1, 1 / 0]` goes on into the
  // division.
  const Case cases[] = {
      // IN over a written list
      {"nobody IN []", "false"},
      {"1 IN []", "false"},
      {"null IN [1, 2]", "null"},
      {"2 IN [1, null]", "null"},
      {"1 IN [1, null]", "true"},
      {"1 IN [1, 1 / 0]", "true"},
      {"2 IN [1, 1 / 0]", "error: Integer division by zero"},
      {"[1, 2] IN [[1, 2]]", "true"},
      // IN over a computed value
      {"2 IN '[1, 2]'", "true"},
      {"3 IN '[1, 2]'", "false"},
      {"1 IN nobody", "null"},
      {"1 IN 5", "false"},
      {"nobody IN xs", "null"},
      {"2 IN xs", "true"},
      // connectives
      {"false AND 1 / 0 = 1", "false"},
      {"true OR 1 / 0 = 1", "true"},
      {"false XOR 1 / 0 = 1", "error: Integer division by zero"},
      {"1 / 0 = 1 AND false", "error: Integer division by zero"},
      {"true AND null = 1", "null"},
      {"null = 1 AND false", "false"},
      {"null = 1 OR true", "true"},
      {"null = 1 OR false", "null"},
      {"false OR false", "false"},
      {"true XOR false", "true"},
      {"true XOR null = 1", "null"},
      {"NOT (null = 1)", "null"},
      {"NOT (1 = 1)", "false"},
      // null tests and comparisons
      {"nobody IS NULL", "true"},
      {"n IS NOT NULL", "true"},
      {"n.age > 25", "true"},
      {"n.missing > 1", "null"},
      {"'abc' =~ 'a.*'", "true"},
      // string tests
      {"n.age STARTS WITH '1'", "false"},
      {"n.missing STARTS WITH '1'", "null"},
      {"n.title STARTS WITH 'A'", "true"},
      {"'abc' ENDS WITH 'bc'", "true"},
      {"'abc' CONTAINS 'd'", "false"},
      {"'abc' CONTAINS null", "null"},
      // labels
      {"n:Person", "true"},
      {"n:Fan", "true"},
      {"n:Track", "false"},
      {"nobody:Person", "false"},
      {"gone:Person", "false"},
      {"deleted:Person", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(judged(executor_, c.text, row_), c.expected) << c.text;
}

// Builds the set predicate by hand, so membership is tested without going through the parser or
// through folding, which is what turns a list of constants into this form.
ast::Predicate in_literal_set(const char* variable, std::vector<Value> members) {
  return ast::Predicate{ast::Predicate::InLiteralSet{ast::Expression{ast::Expression::Variable{variable}},
                                                     datatypes::MembershipSet(std::move(members))}};
}

TEST_F(PredicateTruth, LiteralSets) {
  // Twenty consecutive integers, 100 to 119, make a set much longer than the one or two members of
  // the short cases. The value 30 that `a` matches below is not among them.
  std::vector<Value> hashed;
  for (std::int64_t i = 100; i < 120; ++i) hashed.push_back(Value::int64(i));
  std::vector<Value> hashed_with_null = hashed;
  hashed_with_null.push_back(Value::null());
  struct Case {
    const char* name;
    ast::Predicate predicate;
    const char* expected;
  };
  // A null in the set counts only when no member matches: 30 in {30, null} is true, but 30 in {1,
  // null} is null. A null value against the empty set is false, because there is nothing it could
  // equal.
  const Case cases[] = {
      {"null value, empty set", in_literal_set("nobody", {}), "false"},
      {"null value, non-empty set", in_literal_set("nobody", {Value::int64(1)}), "null"},
      {"member of a short set", in_literal_set("a", {Value::int64(30), Value::null()}), "true"},
      {"short set holding null", in_literal_set("a", {Value::int64(1), Value::null()}), "null"},
      {"hashed set, absent", in_literal_set("a", hashed), "false"},
      {"hashed set holding null, absent", in_literal_set("a", hashed_with_null), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(truth_line(executor_.evaluate_predicate_tristate(c.predicate, row_)), c.expected) << c.name;
}

TEST_F(PredicateTruth, SubqueryFormsAreConnected) {
  // Both subquery forms are connected: Ann knows one person.
  EXPECT_EQ(judged(executor_, "EXISTS { (n)-->() }", row_), "true");
  // The count comes back as an Int64 value, which is why the next check can compare it with 0
  // inside a predicate.
  EXPECT_EQ(evaluated(executor_, "COUNT { (n)-->() }", row_), "Int64(1)");
  EXPECT_EQ(judged(executor_, "COUNT { (n)-->() } > 0", row_), "true");
}


// An executor with a few parameters over an empty graph, and rows binding projected values.
class FoldingTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so executor_ already exists when the parameters
  // are filled in. The folds of $p, $list and $text expected below therefore depend on the
  // executor seeing later changes to params_.
  FoldingTest() {
    params_["p"] = Value::int64(3);
    params_["list"] = list_of({1, 3});
    params_["text"] = Value::string("[1, 2]");
  }

  // Returns the folded tree as text. Comparing that text checks the shape of the tree and not just
  // the value it would evaluate to.
  std::string folded_text(const char* text) const {
    return ast::debug_string(executor_.fold_constants_expr(parsed_expression(text)));
  }
  std::string folded_predicate_text(const char* text) const {
    return ast::debug_string(executor_.fold_constants_pred(parsed_predicate(text)));
  }

  // The executor is made from the two members above it, so the declaration order has to stay
  // graph, parameters, executor.
  DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

TEST_F(FoldingTest, RowIndependentPartsBecomeLiterals) {
  struct Case {
    const char* text;
    const char* folds_like;  // an expression written as the fold should come out
  };
  // With p = 3 the first case folds to 1 + 2 * 3 = 7. The parentheses in `n.x + (1 + 2)` give the
  // constants a subtree of their own; read from left to right, `n.x + 1 + 2` would have n.x inside
  // both sums and no constant part to fold.
  const Case cases[] = {
      {"1 + 2 * $p", "7"},
      {"n.x + (1 + 2)", "n.x + 3"},
      {"n.x[1 + 1]", "n.x[2]"},
      {"count(1 + 1)", "count(2)"},
      {"1 + 1 = n.x", "2 = n.x"},
      // never folded: the value may differ per call
      {"rand()", "rand()"},
      {"random() + (1 + 1)", "random() + 2"},
      {"randomUUID()", "randomUUID()"},
      // a failing constant stays as written, to fail on the rows that reach it
      {"1 / 0", "1 / 0"},
      {"$missing + 1", "$missing + 1"},
      // forms that folding does not enter
      {"CASE WHEN n.x THEN 1 + 1 END", "CASE WHEN n.x THEN 1 + 1 END"},
      {"[v IN n.xs | v + (1 + 1)]", "[v IN n.xs | v + (1 + 1)]"},
  };
  for (const Case& c : cases) {
    // The expected text is parsed but not folded, so it must already be written in its final form.
    EXPECT_EQ(folded_text(c.text), ast::debug_string(parsed_expression(c.folds_like))) << c.text;
  }
  // A list made of constants collapses into a single literal node that holds a list value. The
  // check therefore looks at the node's kind and at the value inside it, here [1, 5].
  const ast::Expression list = executor_.fold_constants_expr(parsed_expression("[1, 2 + 3]"));
  const auto* literal = std::get_if<ast::Expression::Literal>(&list.kind);
  // Stops the test here when the fold gave another kind of node, since the next line dereferences
  // the pointer.
  ASSERT_NE(literal, nullptr) << ast::debug_string(list);
  EXPECT_EQ(datatypes::debug_string(literal->value), datatypes::debug_string(list_of({1, 5})));
}

// The answer depends on the form of the expression, not on whether its value could be worked out:
// `{a: 1}`, `1 IS NULL` and a CASE over constants all count as dependent. timestamp() counts as
// independent while rand() does not, and one dependent part, as in `abs(sum(1))`, makes the whole
// dependent.
TEST_F(FoldingTest, RowIndependenceFollowsTheForm) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},          {"$p", true},           {"-(1 + $p)", true},  {"[1, $p, 'a' + 'b']", true},
      {"abs(1)", true},     {"timestamp()", true},  {"n.x", false},       {"x", false},
      {"rand() + 1", false}, {"sum(1)", false},     {"abs(sum(1))", false}, {"{a: 1}", false},
      {"1 IS NULL", false}, {"CASE WHEN true THEN 1 END", false},
  };
  for (const auto& [text, independent] : cases) EXPECT_EQ(is_row_independent(parsed_expression(text)), independent) << text;
}

TEST_F(FoldingTest, ListsOfConstantsBecomeMembershipSets) {
  struct Case {
    const char* text;
    // Null selects the other check, in which the result must be a membership set equal to
    // `members`.
    const char* folds_like;  // for predicates that stay what they are
    std::vector<Value> members;  // for those that become a membership set
  };
  // A list becomes a set when its elements are all constant. In `[1, n.y + (1 + 1)]` one element
  // needs the row, so the predicate stays an IN and just the inner sum is folded. A parameter
  // holding a list becomes a set as well, but one holding text stays an IN over a string literal.
  const Case cases[] = {
      {"x IN [1, 1 + 1]", nullptr, {Value::int64(1), Value::int64(2)}},
      {"x IN []", nullptr, {}},
      {"x IN $list", nullptr, {Value::int64(1), Value::int64(3)}},
      {"x IN [1, n.y + (1 + 1)]", "x IN [1, n.y + 2]", {}},
      {"x IN $text", "x IN '[1, 2]'", {}},
      {"x = 1 + 1 AND NOT (y < 2 * 2) OR z XOR w", "x = 2 AND NOT (y < 4) OR z XOR w", {}},
      {"x STARTS WITH 'a' + 'b'", "x STARTS WITH 'ab'", {}},
      {"(1 + 1) IS NULL", "2 IS NULL", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::Predicate folded = executor_.fold_constants_pred(parsed_predicate(c.text));
    if (c.folds_like != nullptr) {
      EXPECT_EQ(ast::debug_string(folded), ast::debug_string(parsed_predicate(c.folds_like)));
      // Cases with a written form are done here; the rest go on to the set check.
      continue;
    }
    const auto* set = std::get_if<ast::Predicate::InLiteralSet>(&folded.kind);
    ASSERT_NE(set, nullptr) << ast::debug_string(folded);
    // Both sets are built from values and compared by their debug text, so the empty set of `x IN
    // []` is checked in the same way as the others.
    EXPECT_EQ(set->values.debug(), datatypes::MembershipSet(c.members).debug());
  }
}

// Folding must return a new tree, because callers such as execute_where receive the predicate as
// written and may use it again.
TEST_F(FoldingTest, TheInputTreeIsLeftAlone) {
  const ast::Predicate written = parsed_predicate("x IN [1 + 1, 2] AND y = $p * 2");
  const std::string before = ast::debug_string(written);
  const ast::Predicate folded = executor_.fold_constants_pred(written);
  EXPECT_EQ(ast::debug_string(written), before);
  // Guards against an empty success: had nothing been folded, the check above would hold
  // trivially. Here 1 + 1 and $p * 2 both have to change.
  EXPECT_NE(ast::debug_string(folded), before);
}

// Rows binding `x` to each value in turn (none binds it for a Null), numbered in `id`.
ResultSet rows_binding_x(const std::vector<Value>& values) {
  ResultSet set;
  set.columns = {"x", "id"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    ResultRow& row = set.rows.emplace_back();
    // Leaving `x` out of the row makes it read as null, which is how the `x IS NULL` case below
    // comes to keep row 1.
    if (!values[i].is_null()) row.projected.insert("x", values[i]);
    // The id is the position in the input, so a row can still be told apart after its neighbours
    // have been removed.
    row.projected.insert("id", Value::int64(static_cast<std::int64_t>(i)));
  }
  return set;
}

// Needs an `id` in every row, since the lookup is dereferenced without a check.
std::vector<std::int64_t> kept_ids(const std::vector<ResultRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const ResultRow& row : rows) ids.push_back(row.projected.get("id")->as_int64());
  return ids;
}

TEST_F(FoldingTest, WhereKeepsOnlyTrueRowsInOrder) {
  struct Case {
    const char* predicate;
    std::vector<std::int64_t> kept;
  };
  // By id: 0 is 3, 1 is null, 2 is 1, 3 is "a" and 4 is 5.
  const std::vector<Value> xs = {Value::int64(3), Value::null(), Value::int64(1), Value::string("a"),
                                 Value::int64(5)};
  // A row stays when the predicate is true, so null drops it just as false does. For `NOT (x =
  // 1)`, row 1 is null and goes, while "a" = 1 is false and its negation keeps row 3. With `x IN
  // [1, null]` the rows that do not match 1 become null, which leaves row 2.
  const Case cases[] = {
      {"x > 1", {0, 4}},  // Null and an incomparable string are not true
      {"NOT (x = 1)", {0, 3, 4}},
      {"x IN $list", {0, 2}},
      {"x IN [1, null]", {2}},
      {"x IN $text", {2}},
      {"x IS NULL", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    // Built anew for each case because execute_where takes the rows by move.
    ResultSet input = rows_binding_x(xs);
    // An empty but present list is enough to show, after the call, that the filter carries this
    // field over with the columns.
    input.lazy_return = std::vector<ast::ReturnItem>{};
    const auto result = executor_.execute_where(parsed_predicate(c.predicate), std::move(input));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(kept_ids(result->rows), c.kept);
    EXPECT_EQ(result->columns, (std::vector<std::string>{"x", "id"}));
    EXPECT_TRUE(result->lazy_return.has_value());
  }
}

// Folding leaves `1 / 0` as written, so the error belongs to evaluating a row. One row brings it
// up, and an input without rows succeeds.
TEST_F(FoldingTest, AFailingConstantFailsFromTheFirstRowOnly) {
  const ast::Predicate predicate = parsed_predicate("x = 1 / 0");
  const auto over_rows = executor_.execute_where(predicate, rows_binding_x({Value::int64(1)}));
  ASSERT_FALSE(over_rows.has_value());
  EXPECT_EQ(over_rows.error(), "Integer division by zero");
  const auto over_none = executor_.execute_where(predicate, ResultSet{});
  ASSERT_TRUE(over_none.has_value()) << over_none.error();
  EXPECT_TRUE(over_none->rows.empty());
}

TEST_F(FoldingTest, WhereChecksTheCancelFlagOnceBeforeTheRows) {
  // Declared before the executor that points to it, so the flag outlives that executor. The
  // fixture's own executor_ is left without a flag.
  std::atomic<bool> cancel{true};
  auto executor = CypherExecutor::with_params(graph_, params_, std::nullopt);
  executor.cancel = &cancel;
  // The pass with no rows shows that the flag is read even when there is nothing to filter.
  for (const std::size_t rows : {0u, 3u}) {
    const auto result = executor.execute_where(parsed_predicate("true"), rows_binding_x(std::vector<Value>(rows)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kQueryCancelledMessage);
  }
}

TEST_F(FoldingTest, LenientFilterDropsFailingRowsAndReportsOnlyUserInput) {
  // Row 1 divides by zero, row 2 has an invalid regular expression, row 3 is false.
  std::vector<ResultRow> rows(4);
  // Row 0 is the one that passes: 10 / 1 > 1 and 'a' matches "a". Row 2 has y = 1 so that its left
  // side is true and evaluation reaches the bad pattern "(".
  const std::pair<const char*, std::int64_t> bindings[] = {{"a", 1}, {"a", 0}, {"(", 1}, {"b", 1}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].projected.insert("p", Value::string(bindings[i].first));
    rows[i].projected.insert("y", Value::int64(bindings[i].second));
    rows[i].projected.insert("id", Value::int64(static_cast<std::int64_t>(i)));
  }
  const auto result = executor_.retain_rows_matching(rows, parsed_predicate("10 / y > 1 AND 'a' =~ p"));
  ASSERT_FALSE(result.has_value());
  // The division by zero in row 1 comes first, yet the reported error is that of the regular
  // expression in row 2.
  EXPECT_TRUE(result.error().starts_with("Invalid regular expression '('")) << result.error();
  // The rows have been filtered in place even though the call returned an error, so a caller must
  // not take them to be unchanged after a failure.
  EXPECT_EQ(kept_ids(rows), std::vector<std::int64_t>{0});
  // Here the second row divides by zero. It is dropped without an error, because no pattern is
  // involved.
  std::vector<ResultRow> quiet = std::move(rows_binding_x({Value::int64(1), Value::int64(0)}).rows);
  EXPECT_TRUE(executor_.retain_rows_matching(quiet, parsed_predicate("1 / x = 1")).has_value());
  EXPECT_EQ(kept_ids(quiet), std::vector<std::int64_t>{0});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
