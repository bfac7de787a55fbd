/*
 * Checks how error messages are sorted by their text into user input errors, stop errors or
 * neither. The classifiers see nothing but the string, so wherever possible the table takes its
 * messages from the budget, interrupt and arithmetic functions that produce them, and a change of
 * wording there shows up here. Literal near misses pin down how exact the match has to be.
 */
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ombrel/datatypes/value_arithmetic.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/core/budget/match_ceiling.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

// A guard that unexpectedly succeeds yields an empty string, which the check for emptiness in the
// loop turns into a failure. Without that check it could pass as a message of neither kind.
std::string failure_of(const budget::GuardResult& result) { return result.has_value() ? "" : result.error(); }

std::string arithmetic_failure(const std::expected<Value, std::string>& result) {
  return result.has_value() ? "" : result.error();
}

TEST(ErrorClassification, Table) {
  // Five is the whole allowance, so asking for 6, or for 1 on top of 5, is the smallest excess.
  // The unbounded budget falls back to a safety ceiling, which 10,000,001 passes by one.
  budget::ExecutionBudget bounded(5);
  budget::ExecutionBudget unbounded;
  const std::atomic<bool> cancel{true};
  struct Case {
    std::string message;
    bool user_input;
    bool stop;
  };
  // Matching depends on case and position: a lower-case "missing parameter" or a leading blank is
  // not recognised, yet "split() invalid pattern" is found behind "in WHERE: ". The last four rows
  // resemble stop messages but have an extra full stop, no row count, no stage name or different
  // words, so they count as neither. Arithmetic failures are neither as well.
  const Case cases[] = {
      {"Missing parameter: $limit", true, false},
      {"missing parameter: $limit", false, false},
      {"Invalid regular expression '(': missing ): (", true, false},
      {"text_bm25(): no text index on 'Track.lyrics'", true, false},
      {"vector_score(): no embedding 'clap' on Track", true, false},
      {"vector_score(): cannot parse 'x' as a number", true, false},
      {"vector_score() requires a query vector", true, false},
      {"regexp_replace() invalid pattern: missing )", true, false},
      {"in WHERE: split() invalid pattern: (", true, false},
      {" Missing parameter: $x", false, false},
      {arithmetic_failure(datatypes::arithmetic_div_checked(Value::int64(1), Value::int64(0))), false, false},
      {arithmetic_failure(datatypes::arithmetic_add_checked(Value::int64(INT64_MAX), Value::int64(1))), false, false},
      {failure_of(bounded.reserve_rows(5, 1, "MATCH")), false, true},
      {failure_of(bounded.check_work(6, "range()")), false, true},
      {failure_of(bounded.consume_collection(6, "collect()")), false, true},
      {failure_of(bounded.consume_collection(UINT64_MAX, "collect()")), false, true},
      {failure_of(bounded.reserve_rows(UINT64_MAX, 1, "UNWIND")), false, true},
      {failure_of(unbounded.check_rows(10'000'001, "COUNT subquery, exceeding the safety ceiling of ")), false, true},
      {failure_of(unbounded.consume_collection(10'000'001, "collect()")), false, true},
      {core::budget::MatchCeiling{.label = "EXISTS subquery expansion"}.exceeded(10'000'001), false, true},
      {failure_of(check_interrupt_at({std::chrono::steady_clock::time_point{}, nullptr},
                                     std::chrono::steady_clock::now())),
       false, true},
      {failure_of(check_interrupt_at({std::nullopt, &cancel}, {})), false, true},
      {"parallel region failed", false, true},
      {"Query cancelled.", false, false},
      {"Query produced  rows while executing MATCH, exceeding the max_work_units budget of 5. Add a LIMIT clause or "
       "raise max_work_units.",
       false, false},
      {"Query row count overflow while executing ", false, false},
      {"Query timed out", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.message.empty());
    EXPECT_EQ(is_user_input_error(c.message), c.user_input);
    EXPECT_EQ(is_stop_error(c.message), c.stop);
    // A query fails for either kind of error, so a new kind has to be added to this expectation
    // too.
    EXPECT_EQ(fails_query(c.message), c.user_input || c.stop);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
