/*
 * Checks the two helpers that wrap up a session run: exec_err, which turns a failure text into an
 * OmError, and attach_diagnostics, which writes timings and warnings into a CypherResult. Both
 * measure from a start instant that the tests place in the past, so elapsed times have a known
 * lower bound without sleeping. Upper bounds stay loose because the helpers are called at an
 * unpredictable moment after that instant.
 */
#include "ombrel/graph/session/run_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::OmError;
using std::chrono::milliseconds;

TEST(ExecErr, CancelThenTimeoutThenExecution) {
  // Being 2500 ms back, a deadline at start + 1000 ms has already passed, while one at start +
  // 60000 ms is still about 57 s away.
  const Instant start = std::chrono::steady_clock::now() - milliseconds(2500);
  std::atomic<bool> set{true};
  std::atomic<bool> unset{false};
  struct Case {
    const char* name;
    // May be null, which stands for a run without a cancel flag.
    const std::atomic<bool>* cancel;
    storage::Deadline deadline;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a set flag wins over everything", &set, start + milliseconds(1000), "Query cancelled"},
      {"a set flag hides an unrelated failure", &set, std::nullopt, "Query cancelled"},
      {"a passed deadline", &unset, start + milliseconds(1000), "Division by zero (elapsed 2500ms, limit 1000ms)"},
      {"a deadline before the start", nullptr, start - milliseconds(5), "Division by zero"},
      {"a deadline still ahead", &unset, start + milliseconds(60'000), "Cypher execution error: Division by zero"},
      {"no deadline", nullptr, std::nullopt, "Cypher execution error: Division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteOptions options;
    options.cancel = c.cancel;
    options.deadline = c.deadline;
    const OmError error = exec_err(options, start, "Division by zero");
    std::string message = error.message();
    // The elapsed time is the clock's: only the whole seconds are fixed here.
    if (const auto* timeout = std::get_if<OmError::CypherTimeout>(&error.kind()); timeout && timeout->limit_ms != 0) {
      EXPECT_GE(timeout->elapsed_ms, 2500u);
      EXPECT_LT(timeout->elapsed_ms, 2500u + 60'000u);
      // Rebuilds the message with exactly 2500 ms once the real figure has passed the range check,
      // so the table can hold a fixed text.
      message = OmError{OmError::CypherTimeout{2500, timeout->limit_ms, timeout->message}}.message();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(AttachDiagnostics, PreparationWarningsComeFirstAndTimesAreWholeMilliseconds) {
  const Instant start = std::chrono::steady_clock::now() - milliseconds(40);
  languages::cypher::CypherResult result;
  result.diagnostics.emplace();
  result.diagnostics->warnings = {"from the run"};
  result.diagnostics->row_limit = 3;
  const std::vector<std::string> warnings = {"first", "second"};
  // 2999 microseconds is 2.999 ms, and the expected timeout of 2 shows that the fraction is
  // dropped, not rounded.
  attach_diagnostics(result, warnings, start, start + std::chrono::microseconds(2999));
  const auto& diagnostics = *result.diagnostics;
  EXPECT_EQ(diagnostics.warnings, (std::vector<std::string>{"first", "second", "from the run"}));
  EXPECT_EQ(diagnostics.timeout_ms, 2u) << "truncated";
  EXPECT_GE(diagnostics.elapsed_ms, 40u);
  EXPECT_EQ(diagnostics.row_limit, 3u);

  languages::cypher::CypherResult bare;
  // The limit would be -7 ms here; it has to come out as 0 and not wrap round to a huge unsigned
  // number.
  attach_diagnostics(bare, {}, start, start - milliseconds(7));
  ASSERT_TRUE(bare.diagnostics) << "made when missing";
  EXPECT_EQ(bare.diagnostics->timeout_ms, 0u) << "a deadline before the start";
  EXPECT_TRUE(bare.diagnostics->warnings.empty());

  languages::cypher::CypherResult no_deadline;
  attach_diagnostics(no_deadline, {}, start, std::nullopt);
  EXPECT_FALSE(no_deadline.diagnostics->timeout_ms);
}

}  // namespace
}  // namespace ombrel::graph::session
