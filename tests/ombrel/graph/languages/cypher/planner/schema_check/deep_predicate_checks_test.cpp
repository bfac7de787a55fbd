#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/check_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/warnings.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {
namespace {

// A WHERE of `terms` comparisons joined by AND (one tree level each, near the parser's nesting
// limit), the last one reading an undefined or absent name, so every check walks the whole chain.
std::string long_conjunction(int terms, const std::string& last) {
  std::string text = "MATCH (n:Person) WHERE n.age = 0";
  for (int i = 1; i < terms; ++i) text += " AND n.age = " + std::to_string(i);
  return text + " AND " + last + " = 1 RETURN n";
}

TEST(DeepPredicateChecks, ChainsAsDeepAsTheParserAllowsAreWalkedOnASmallStack) {
  const dir_graph::DirGraph graph = testing::people_graph();
  const ast::CypherQuery undefined = cypher::testing::parsed_query(long_conjunction(480, "m.age"));
  const ast::CypherQuery absent = cypher::testing::parsed_query(long_conjunction(480, "n.agee"));
  std::string failure;
  std::vector<std::string> warnings;
  ast::testing::run_on_small_stack([&] {
    const auto checked = check_query(undefined, graph);
    failure = checked ? "" : checked.error().message();
    warnings = warning_texts(collect_query_warnings(absent, graph, {}));
  });
  EXPECT_EQ(failure, "Schema error: Undefined variable 'm'");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("WHERE references property 'agee'"));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner::schema_check
