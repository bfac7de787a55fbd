/*
 * Checks that a rule procedure's required column is among the yielded ones, and that the lookup
 * gives the name to bind it under: the alias if there is one, else the column name.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

#include <gtest/gtest.h>

#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;

// Matching looks at the column name, case included, and not at the alias. The error lists column
// names without aliases, quoted and escaped.
TEST(RuleRows, RequireNodeYield) {
  const struct {
    const char* name;
    std::vector<ast::YieldItem> yields;
    std::string expected;  // the output name, or the error
  } cases[] = {
      {"unaliased", yields_of({{"rule", ""}, {"node", ""}}), "node"},
      {"aliased", yields_of({{"node", "n"}}), "n"},
      {"the first of two items", yields_of({{"node", "first"}, {"node", "second"}}), "first"},
      {"only an alias matches", yields_of({{"rule", "node"}, {"Node", ""}}),
       "CALL self_loop: must YIELD 'node'. Got [\"rule\", \"Node\"]."},
      {"nothing yielded", {}, "CALL self_loop: must YIELD 'node'. Got []."},
      {"a quote in a column name", yields_of({{"a\"b", ""}}), "CALL self_loop: must YIELD 'node'. Got [\"a\\\"b\"]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto name = require_node_yield(c.yields, "self_loop", "node");
    EXPECT_EQ(name ? std::string(*name) : name.error(), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
