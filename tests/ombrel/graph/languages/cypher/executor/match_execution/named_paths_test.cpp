/*
 * Runs MATCH and OPTIONAL MATCH clauses that name a path and compares the bound paths as text, on
 * a graph small enough to list each expected path by hand. Clause text goes through leading_match
 * and the executor, and the paths helper then renders the named path of each row. In that text
 * 0:0>1,1>2 starts at node 0, takes edge 0 to node 1 and then edge 1 to node 2, while a lone dash
 * marks a row without the path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// 0 -e0-> 1 -e1-> 2, and node 3 alone.
class NamedPaths : public MatchGraphTest {
 protected:
  NamedPaths() : MatchGraphTest(typed_nodes("N", "x", int_values(4)), {{0, 1, "R", {}}, {1, 2, "R", {}}}) {}

  std::vector<std::string> paths(const Outcome<ResultSet>& result, const std::string& name) {
    std::vector<std::string> out;
    EXPECT_TRUE(result.has_value()) << result.error();
    if (!result) return out;
    for (const ResultRow& row : result->rows) {
      out.push_back(path_of(row, name));
      // Looks at all paths of the row, not just the requested one, so an internal path cannot slip
      // out under its own name.
      for (const auto& [bound, path] : row.paths.entries) {
        EXPECT_FALSE(bound.starts_with("__fixed_path_")) << "kept walked paths leave with the clause";
      }
    }
    return out;
  }
};

TEST_F(NamedPaths, PathsOfTheMatchedPatterns) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  // A lone node gives a path without steps, so its text ends at the colon, as 3: does for the
  // isolated node.
  const Case cases[] = {
      {"MATCH p = (a:N)-[r:R]->(b)", {"0:0>1", "1:1>2"}},
      {"MATCH p = (a:N)", {"0:", "1:", "2:", "3:"}},
      {"MATCH p = (a:N)-[:R]->(b)", {"0:0>1", "1:1>2"}},
      {"MATCH p = (a:N)-[r:R]->()-[s:R]->(c)", {"0:0>1,1>2"}},
      {"MATCH p = (:N)-[:R]->(:N)", {"0:0>1", "1:1>2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths(match(leading_match(c.text)), "p"), c.paths) << c.text;
}

TEST_F(NamedPaths, VariableLengthPathIsCopied) {
  const auto result = match(leading_match("MATCH p = (a:N)-[r:R*1..3]->(b)"));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Two single hops, 0 to 1 and 1 to 2, and the double hop 0 to 2; the chain has no third hop.
  ASSERT_EQ(result->rows.size(), 3u);
  for (const ResultRow& row : result->rows) {
    // Checked first because two absent paths would both render as a dash and compare equal.
    EXPECT_NE(path_of(row, "p"), "-");
    EXPECT_EQ(path_of(row, "p"), path_of(row, "r"));
  }
}

TEST_F(NamedPaths, JoinedPatternAndDrivingRowsBindTheirPaths) {
  ast::MatchClause joined = leading_match("MATCH (a:N {x: 1}), (a)-[:R]->(b)");
  // Indexes count from 0, so q names the second pattern, whose start a is already bound by the
  // first.
  joined.path_assignments.push_back({"q", 1});
  EXPECT_EQ(paths(match(joined), "q"), std::vector<std::string>{"1:1>2"});
  EXPECT_EQ(paths(match(leading_match("MATCH q = (a)-[:R]->(b), (a:N {x: 1})")), "q"),
            std::vector<std::string>{"1:1>2"});
  EXPECT_EQ(paths(match(leading_match("MATCH q = (a)-[:R]->(b)"), {row_binding("a", 0)}), "q"),
            std::vector<std::string>{"0:0>1"});
}

TEST_F(NamedPaths, OptionalMatchBindsWhereItMatches) {
  std::vector<ResultRow> rows;
  for (std::uint32_t a = 0; a < 4; ++a) rows.push_back(row_binding("a", a));
  EXPECT_EQ(paths(optional_match(leading_match("OPTIONAL MATCH p = (a)-[:R]->(b)"), std::move(rows)), "p"),
            (std::vector<std::string>{"0:0>1", "1:1>2", "-", "-"}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
