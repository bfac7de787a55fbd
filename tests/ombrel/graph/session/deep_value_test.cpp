// Values nested as deep as a statement may build them, and statements that would build deeper.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_depth.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::kMaxValueDepth;
using datatypes::Value;
using dir_graph::DirGraph;

// Turns success into a row count and failure into its message, so one string comparison covers
// both, and a statement that wrongly succeeds shows its row count in the mismatch.
std::string deep_outcome_text(const std::expected<ExecuteOutcome, datatypes::OmError>& outcome) {
  return outcome ? fmt::format("{} rows", outcome->result.rows.size()) : outcome.error().message();
}

TEST(DeepValue, AStatementThatWouldNestPastTheBoundIsRefusedAndTheNextOneRuns) {
  DirGraph graph;
  (void)execute_mut(graph, "CREATE (:T {id: 1})", ExecuteOptions{});
  const std::string refusal =
      "Cypher execution error: a list or map may nest at most 2000 levels deep, and this one would nest 2001";
  // Each fold asks for at least 100000 steps, far past the bound, and grows through lists, maps, a
  // comprehension or a map projection. The refusal names 2001, so the fold has to stop at the
  // first level too many instead of finishing and being measured afterwards.
  const char* statements[] = {
      "RETURN reduce(l = [], i IN range(1, 100000) | [l]) AS l",
      "RETURN reduce(m = {}, i IN range(1, 100000) | {a: m}) AS m",
      "RETURN toString(reduce(l = [], i IN range(1, 100000) | [l])) AS t",
      "WITH reduce(l = [], i IN range(1, 1000000) | [l]) AS l WITH l = l AS same RETURN same",
      "RETURN size(reduce(l = [], i IN range(1, 100000) | [i, l])) AS n",
      "RETURN reduce(l = [], i IN range(1, 100000) | [x IN [l] | x]) AS l",
      "MATCH (t:T) RETURN reduce(m = {}, i IN range(1, 100000) | t {.id, m: m}) AS m",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    EXPECT_EQ(deep_outcome_text(execute_read(graph, text, ExecuteOptions{})), refusal);
    // Runs on the same graph right after the refusal: the one T node must still be there and
    // readable.
    EXPECT_EQ(deep_outcome_text(execute_read(graph, "MATCH (t:T) RETURN t.id AS id", ExecuteOptions{})), "1 rows");
  }
  // The fold alone is allowed: [] has depth 1 and 1999 steps bring it to 2000. collect() then
  // wraps it in one more list, 2001, so the bound has to hold for aggregates too.
  const auto collected = execute_read(
      graph, "UNWIND [1, 2] AS x WITH x, reduce(l = [], i IN range(1, 1999) | [l]) AS l RETURN collect(l) AS c",
      ExecuteOptions{});
  EXPECT_EQ(deep_outcome_text(collected), refusal);
}

TEST(DeepValue, AValueAtTheBoundIsComparedHashedOrderedRenderedAndReturned) {
  DirGraph graph;
  // The empty list already counts as one level, hence one step fewer than the bound.
  const std::string deepest = fmt::format("reduce(l = [], i IN range(1, {}) | [l])", kMaxValueDepth - 1);
  const std::string statements[] = {
      fmt::format("WITH {0} AS l RETURN l = l AS same, size(l) AS n, size(toString(l)) AS text", deepest),
      fmt::format("UNWIND [1, 2, 3] AS x WITH x, {0} AS l RETURN DISTINCT l", deepest),
      fmt::format("UNWIND [1, 2] AS x WITH x, {0} AS l RETURN count(DISTINCT l) AS n ORDER BY n", deepest),
      fmt::format("UNWIND [1, 2] AS x WITH x, {0} AS l RETURN l, x ORDER BY l, x", deepest),
      fmt::format("WITH reduce(m = {{}}, i IN range(1, {0}) | {{inner: m, i: i}}) AS m RETURN m = m AS same, m",
                  kMaxValueDepth - 1),
  };
  // Expected row counts, by position in statements: DISTINCT folds three equal values into 1 row,
  // while ORDER BY l, x keeps both rows and lets x decide between equal lists.
  const std::size_t rows[] = {1, 1, 1, 2, 1};
  for (std::size_t i = 0; i < std::size(statements); ++i) {
    SCOPED_TRACE(statements[i]);
    for (const bool parallel : {false, true}) {
      ExecuteOptions options;
      options.parallel = parallel;
      const auto outcome = execute_read(graph, statements[i], options);
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
      EXPECT_EQ(outcome->result.rows.size(), rows[i]);
    }
  }
  const auto returned = execute_read(graph, "RETURN " + deepest + " AS l", ExecuteOptions{});
  ASSERT_TRUE(returned.has_value()) << returned.error().message();
  EXPECT_EQ(returned->result.rows.at(0).at(0).depth(), kMaxValueDepth);
}

TEST(DeepValue, AValueOfAnyDepthBuiltInPlaceIsFreedInOneFrame) {
  // Built through Value::list directly, since a statement would be refused at this depth. The
  // depth starts at 1 and the loop adds a level for i = 1 to 999999, ending at 1000000.
  Value deep = Value::list({});
  constexpr std::uint32_t kLevels = 1'000'000;
  for (std::uint32_t i = 1; i < kLevels; ++i) {
    std::vector<Value> items;
    // Moving hands the whole chain to the new level, so no second reference to an inner level
    // stays behind.
    items.push_back(std::move(deep));
    items.push_back(Value::map(datatypes::PropMap::from_pairs({{"k", Value::int64(i)}})));
    deep = Value::list(std::move(items));
  }
  EXPECT_EQ(deep.depth(), kLevels);
  const Value shared = deep;
  deep = Value::null();  // one reference gone: nothing is freed yet
  EXPECT_EQ(shared.depth(), kLevels);
}  // the last reference goes here, freeing every level without a frame per level

}  // namespace
}  // namespace ombrel::graph::session
