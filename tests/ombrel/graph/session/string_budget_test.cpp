// Text and list functions weigh what they would build on the statement's memory budget first.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

// The text has 8,388,608 letters. Replacing each by 1000 others would give over 8 GB, and
// splitting gives as many one-letter cells, which at 16 bytes each take 128 MiB. Both are well
// past 64 MiB.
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
    // The next query runs on the same graph with the same options, so it checks that a refusal
    // does not spoil later statements. 'axyzc' has 5 characters and 'a,b' splits into 2 parts.
    const auto next = execute_read(graph, "RETURN size(replace('abc', 'b', 'xyz')) AS n, size(split('a,b', ',')) AS m",
                                   options);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->result.rows.at(0).at(0), datatypes::Value::int64(5));
    EXPECT_EQ(next->result.rows.at(0).at(1), datatypes::Value::int64(2));
  }
}

// A list is gathered in a vector and then moved into its own block, so its cells are there
// twice while it is made: 2.5 million cells (40 MB) fit a 64 MiB budget once, not twice.
TEST(StringBudget, ListsWhoseCellsFitTheBudgetOnlyOnceAreRefusedBeforeTheyBuild) {
  dir_graph::DirGraph graph;
  QueryParams params;
  // Each call below yields 2,500,000 cells: one per letter for split and for n-grams of length 1,
  // one per number for range, whose bounds are inclusive. Twice 40 MB is 80 MB, about 76 MiB,
  // which lies between the two budgets tried.
  params.emplace("text", datatypes::Value::string(std::string(2'500'000, 'a')));
  ExecuteOptions options;
  options.params = params;
  options.max_memory_mb = 64;
  const std::pair<const char*, const char*> cases[] = {
      {"RETURN size(split($text, '')) AS n", "split()"},
      {"RETURN size(text_ngrams($text, 1)) AS n", "text_ngrams()"},
      {"RETURN size(range(1, 2500000)) AS n", "range()"},
  };
  for (const auto& [text, label] : cases) {
    SCOPED_TRACE(text);
    const auto refused = execute_read(graph, text, options);
    // Should the call succeed, the size it answered goes into the failure text.
    ASSERT_FALSE(refused.has_value()) << "answered " << refused->result.rows.at(0).at(0).as_int64();
    EXPECT_TRUE(refused.error().message().starts_with(
        std::string("Cypher execution error: Query used more than 64 MiB while executing ") + label))
        << refused.error().message();
  }
  // The same calls have to answer under the larger budget, which shows that the refusals came from
  // the memory limit and not from the functions or their arguments.
  options.max_memory_mb = 128;
  for (const auto& [text, label] : cases) {
    SCOPED_TRACE(text);
    const auto answered = execute_read(graph, text, options);
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    EXPECT_EQ(answered->result.rows.at(0).at(0), datatypes::Value::int64(2'500'000));
  }
}

}  // namespace
}  // namespace ombrel::graph::session
