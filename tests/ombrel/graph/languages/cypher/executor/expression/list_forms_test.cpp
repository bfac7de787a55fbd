/*
 * Evaluates list comprehensions, quantifiers and reduce as Cypher text against the row of the form
 * graph, and compares the printed outcomes. The table covers values, three-valued logic, shadowed
 * names and the order in which errors surface. A second test checks that the loop variables of
 * these forms leave no trace in the caller's row, which matters because the table runs its cases
 * on one shared row.
 */
#include <gtest/gtest.h>

#include <string>

#include "expression_fixture.hpp"
#include "form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

class ListForms : public FormGraphTest {};

std::string strings_of(std::initializer_list<const char*> items) {
  std::vector<Value> values;
  for (const char* item : items) values.push_back(Value::string(item));
  return debug_string(Value::list(std::move(values)));
}

TEST_F(ListForms, Table) {
  // Edge 0 is the KNOWS edge with weight 2, the one relationship of path p that passes k.weight >
  // 1. Its debug form is taken from the materialized value, so the expectation follows the
  // printer.
  const std::string rel0 = debug_string(Value::relationship(**materialize_rel_value(0, stored_.graph())));
  struct Case {
    const char* text;
    std::string expected;
  };
  // Quantifiers stop once the answer is settled: any over [1, 0] with 1 / x = 1 is true at the
  // first item and never divides by zero, while [0, 1] fails at once. An unknown item leaves the
  // answer Null unless another item decides it. In reduce(s = 0, s IN [1,2] | s) the item hides
  // the accumulator, so the result is the last item, 2.
  const Case cases[] = {
      // comprehensions
      {"[x IN [1,2,3] WHERE x > 1 | x * 10]", debug_string(list_of({20, 30}))},
      {"[x IN [1,2,3] WHERE x <> 2]", debug_string(list_of({1, 3}))},
      {"[x IN [1,2,3] | x]", debug_string(list_of({1, 2, 3}))},
      {"[x IN null | x]", debug_string(list_of({}))},
      {"[x IN '[1, 2]' | x + 1]", debug_string(list_of({2, 3}))},
      {"[x IN 'abc' | x]", debug_string(list_of({}))},
      {"[x IN [1, 0] WHERE 1 / x > 0]", "error: Integer division by zero"},
      {"[x IN [1, 0] | 1 / x]", "error: Integer division by zero"},
      {"[k IN nodes(p) | k.name]", strings_of({"Ann", "Bob", "Song"})},
      {"[k IN nodes(p) WHERE k.age > 30 | k.title]", strings_of({"Bob"})},
      {"[k IN rels(p) WHERE k.weight > 1]", "List([" + rel0 + "])"},
      {"[k IN relationships(p) | k.weight]", debug_string(list_of({2, 1}))},
      // shadowing: property reads look at node bindings first, plain variables at values
      {"[n IN [1, 2] | n]", debug_string(list_of({1, 2}))},
      {"[n IN [1, 2] | n.age]", debug_string(list_of({30, 30}))},
      {"[n IN nodes(p) | n.age]", debug_string(Value::list({Value::int64(30), Value::int64(40), Value::null()}))},
      {"[a IN nodes(p) | a]", debug_string(list_of({30, 30, 30}))},
      {"[a IN nodes(p) | a.title]", strings_of({"Ann", "Bob", "Song"})},
      // quantifiers
      {"any(x IN [1, null] WHERE x = 1)", "Boolean(true)"},
      {"all(x IN [1, null] WHERE x = 1)", "Null"},
      {"all(x IN [2, null] WHERE x = 1)", "Boolean(false)"},
      {"none(x IN [] WHERE true)", "Boolean(true)"},
      {"none(x IN [2, null] WHERE x = 1)", "Null"},
      {"none(x IN [1, null] WHERE x = 1)", "Boolean(false)"},
      {"single(x IN [1, 1] WHERE x = 1)", "Boolean(false)"},
      {"single(x IN [1, 2] WHERE x = 1)", "Boolean(true)"},
      {"single(x IN [1, null] WHERE x = 1)", "Null"},
      {"any(x IN null WHERE true)", "Null"},
      {"any(x IN [] WHERE true)", "Boolean(false)"},
      {"single(x IN [] WHERE true)", "Boolean(false)"},
      {"all(x IN [] WHERE false)", "Boolean(true)"},
      {"any(x IN [1, 0] WHERE 1 / x = 1)", "Boolean(true)"},
      {"any(x IN [0, 1] WHERE 1 / x = 1)", "error: Integer division by zero"},
      {"all(x IN '[1, 2]' WHERE x > 0)", "Boolean(true)"},
      // reduce
      {"reduce(s = 0, x IN [1,2,3] | s + x)", "Int64(6)"},
      {"reduce(s = 0, x IN [] | s + x)", "Int64(0)"},
      {"reduce(s = 0, s IN [1,2] | s)", "Int64(2)"},
      {"reduce(s = '', x IN ['a', 'b'] | s || x)", "String(\"ab\")"},
      {"reduce(s = 1 / 0, x IN $missing | s)", "error: Integer division by zero"},
      {"reduce(s = 0, x IN [1, 2] | s + $missing)", "error: Missing parameter: $missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected) << c.text;
}

TEST_F(ListForms, CallerRowIsLeftAsItWas) {
  const ResultRow before = row_;
  // The loop variable a has the name of a projected value, 30 in this row; the sum 0 + 1 + 2 shows
  // that the items were read instead.
  ASSERT_EQ(evaluated(executor_, "reduce(s = 0, a IN [1, 2] | s + a)", row_), "Int64(3)");
  // Here n collides with a node binding. Comparing the first four characters is enough to tell a
  // list from an error line, which would begin with "erro".
  ASSERT_EQ(evaluated(executor_, "[n IN nodes(p) | n.age]", row_).substr(0, 4), "List");
  EXPECT_EQ(row_.projected.entries, before.projected.entries);
  EXPECT_EQ(row_.nodes.entries, before.nodes.entries);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
