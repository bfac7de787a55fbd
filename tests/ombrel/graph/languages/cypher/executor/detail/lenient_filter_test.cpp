/*
 * Checks which judge errors end a filtering pass at once, which are reported only after it, and
 * which merely drop their row. Each case scripts one outcome per row, runs retain_judged_rows over
 * numbered rows, and compares the rows judged, the error returned and, for a pass that reached the
 * end, the rows left.
 */
#include "ombrel/graph/languages/cypher/executor/detail/lenient_filter.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {
namespace {

using datatypes::Truth;
using datatypes::Value;
using Judged = std::expected<Truth, std::string>;

// Rows numbered 0 .. outcomes.size() - 1 in `id`, judged by the outcome at their number; the
// numbers judged are recorded in `judged`.
struct ScriptedJudge {
  std::vector<Judged> outcomes;
  // A pointer, so that copies of the judge made while it is passed around still record into the
  // test's one vector.
  std::vector<std::int64_t>* judged;
  Judged operator()(const ResultRow& row) const {
    // The id doubles as the index into outcomes, so rows must come from numbered_rows with a count
    // no larger than the script.
    const std::int64_t id = row.projected.get("id")->as_int64();
    judged->push_back(id);
    return outcomes[static_cast<std::size_t>(id)];
  }
};

std::vector<ResultRow> numbered_rows(std::size_t count) {
  std::vector<ResultRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i].projected.insert("id", Value::int64(static_cast<std::int64_t>(i)));
  return rows;
}

std::vector<std::int64_t> row_ids(const std::vector<ResultRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const ResultRow& row : rows) ids.push_back(row.projected.get("id")->as_int64());
  return ids;
}

TEST(LenientFilter, AStopTextEndsThePassAtOnce) {
  const std::string invalid_regex = "Invalid regular expression '(': missing )";
  const std::string budget =
      "Query produced 11 rows while executing MATCH, exceeding the max_work_units budget of 10. Add a LIMIT clause "
      "or raise max_work_units.";
  struct Case {
    const char* name;
    std::vector<Judged> outcomes;
    std::string error;  // empty: the pass succeeds
    std::vector<std::int64_t> judged;
    std::vector<std::int64_t> kept;  // checked only when the pass ran to its end
  };
  // In the second case the regex error of row 0 does not stop the pass, but the budget error of
  // row 1 does and is the one returned. In the third, the regex error of row 1 is held while rows
  // 2 to 5 are still judged; rows 0 and 3 fail quietly, Unknown and False drop rows 4 and 5, and
  // only row 2 stays.
  const Case cases[] = {
      {"cancel",
       {Truth::True, std::unexpected(std::string(kQueryCancelledMessage)), Truth::True},
       std::string(kQueryCancelledMessage),
       {0, 1},
       {}},
      {"budget after a user-input error",
       {std::unexpected(invalid_regex), std::unexpected(budget), Truth::True},
       budget,
       {0, 1},
       {}},
      {"user-input error reported after the pass",
       {std::unexpected(std::string("Integer division by zero")), std::unexpected(invalid_regex), Truth::True,
        std::unexpected(std::string("Missing parameter: $p")), Truth::Unknown, Truth::False},
       invalid_regex,
       {0, 1, 2, 3, 4, 5},
       {2}},
      {"other errors are quiet",
       {std::unexpected(std::string("Integer division by zero")), Truth::True, Truth::True},
       "",
       {0, 1, 2},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ResultRow> rows = numbered_rows(c.outcomes.size());
    std::vector<std::int64_t> judged;
    const auto result = retain_judged_rows(rows, ScriptedJudge{c.outcomes, &judged});
    EXPECT_EQ(judged, c.judged);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
    // Equal counts mean that every row was judged. The rows are then compared even if an error was
    // returned, because a held error does not prevent the filtering; after an early stop their
    // state is left unchecked.
    if (c.judged.size() == c.outcomes.size()) {
      EXPECT_EQ(row_ids(rows), c.kept);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::detail
