/*
 * Evaluates Cypher call texts and compares the rendered value or error, pinning how a function
 * name is resolved: in any letter case, with or without the `ombrel.` prefix, or by alias. Every
 * case shares the fixture's executor and row.
 */
#include <gtest/gtest.h>

#include "../expression/expression_fixture.hpp"
#include "../expression/form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

class ScalarDispatch : public FormGraphTest {};

TEST_F(ScalarDispatch, Table) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // Errors quote the lower-cased name, so Foo(1) reports foo. In the replace row the inner
  // toUpper() fails before $missing is looked up, which fixes left-to-right argument evaluation.
  const Case cases[] = {
      {"toUpper('a')", "String(\"A\")"},
      {"TOUPPER('a')", "String(\"A\")"},
      {"ToUpper('a')", "String(\"A\")"},
      {"ombrel.toUpper('a')", "String(\"A\")"},
      {"toUpperCase('a')", "String(\"A\")"},
      {"foo(1)", "error: Unknown function: foo"},
      {"Foo(1)", "error: Unknown function: foo"},
      {"median(a)", "error: Unknown function: median"},
      {"toInteger()", "error: tointeger() requires at least one argument"},
      {"toInt()", "error: toint() requires at least one argument"},
      {"replace(toUpper(), 'a', $missing)", "error: toupper() requires at least one argument"},
      {"toUpper($missing)", "error: Missing parameter: $missing"},
      // the later families answer once the earlier ones decline
      {"abs(-a)", "Int64(30)"},
      {"size(xs)", "Int64(3)"},
      {"toUpper(toString(abs(-1.5)))", "String(\"1.5\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
