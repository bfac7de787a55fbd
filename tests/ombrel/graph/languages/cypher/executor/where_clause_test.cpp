/*
 * Checks what a WHERE predicate yields for the one row the fixture binds: true, false, null or an
 * error message. The table parses its texts and judges them through the executor, while the
 * literal-set cases build the predicate tree by hand and call the tristate evaluation directly.
 * Both compare text, so null and an error stay distinct from false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/expression_fixture.hpp"
#include "expression/form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

class PredicateTruth : public FormGraphTest {};

TEST_F(PredicateTruth, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An empty list gives false even for a null value; otherwise a null value, or a null member when
  // nothing matched, gives null. Members are evaluated from the left up to the first match: 1 IN
  // [1, 1 / 0] is true, while 2 goes on to the division and fails. AND and OR skip the right side
  // once the left decides, but a null left side decides nothing, so null = 1 AND false is false.
  // XOR needs both sides.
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

// Builds the predicate without the parser, so a test chooses exactly which members reach the
// MembershipSet.
ast::Predicate in_literal_set(const char* variable, std::vector<Value> members) {
  return ast::Predicate{ast::Predicate::InLiteralSet{ast::Expression{ast::Expression::Variable{variable}},
                                                     datatypes::MembershipSet(std::move(members))}};
}

TEST_F(PredicateTruth, LiteralSets) {
  std::vector<Value> hashed;
  // Twenty members, 100 to 119, none equal to the row's a, which is 30.
  for (std::int64_t i = 100; i < 120; ++i) hashed.push_back(Value::int64(i));
  // Copied before the null is added, so the two sets differ in the null alone: the same absent
  // value gives false for one and null for the other.
  std::vector<Value> hashed_with_null = hashed;
  hashed_with_null.push_back(Value::null());
  struct Case {
    const char* name;
    ast::Predicate predicate;
    const char* expected;
  };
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

// Both subquery forms must end in an internal error that names the form, not in a truth value or a
// count that a query could go on with.
TEST_F(PredicateTruth, SubqueryFormsNameThemselvesUntilConnected) {
  const std::string exists = judged(executor_, "EXISTS { (n)-->() }", row_);
  EXPECT_TRUE(exists.starts_with("error: internal error")) << exists;
  EXPECT_NE(exists.find("EXISTS"), std::string::npos) << exists;
  const ast::Expression count{ast::Expression::CountSubquery{}};
  const std::string counted = outcome_line(executor_.evaluate_expression(count, row_));
  EXPECT_TRUE(counted.starts_with("error: internal error")) << counted;
  EXPECT_NE(counted.find("COUNT"), std::string::npos) << counted;
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
