// Text functions weigh what they would build on the statement's memory budget first.
#include <gtest/gtest.h>

#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

TEST(StringBudget, ReplaceAndSplitPastTheBudgetAreRefusedBeforeTheyBuildAndTheNextQueryRuns) {
  dir_graph::DirGraph graph;
  QueryParams params;
  params.emplace("text", datatypes::Value::string(std::string(std::size_t{8} << 20, 'a')));
  params.emplace("long", datatypes::Value::string(std::string(1000, 'x')));
  ExecuteOptions options;
  options.params = params;
  options.max_memory_mb = 64;
  struct Case {
    const char* text;
    const char* refusal;
  };
  const Case cases[] = {
      {"RETURN size(replace($text, 'a', $long)) AS n",
       "Cypher execution error: Query used more than 64 MiB while executing replace(), exceeding its memory budget of "
       "64 MiB. Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
       "max_memory_mb."},
      {"RETURN size(split($text, '')) AS n",
       "Cypher execution error: Query used more than 64 MiB while executing split(), exceeding its memory budget of "
       "64 MiB. Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
       "max_memory_mb."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto refused = execute_read(graph, c.text, options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.refusal);
    const auto next = execute_read(graph, "RETURN size(replace('abc', 'b', 'xyz')) AS n, size(split('a,b', ',')) AS m",
                                   options);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->result.rows.at(0).at(0), datatypes::Value::int64(5));
    EXPECT_EQ(next->result.rows.at(0).at(1), datatypes::Value::int64(2));
  }
}

}  // namespace
}  // namespace ombrel::graph::session
