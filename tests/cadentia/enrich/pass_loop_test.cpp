/*
 * Drives run_enrich_passes with a scripted scan, so that its schedule is checked by counting
 * sleeps instead of waiting. The hooks and the loop share the finished flag: a hook sets it at a
 * chosen pass or sleep, and the loop reacts to it. Scripted results are handed out in pass order,
 * which lets the other tests check how reports and errors are combined.
 */
#include "cadentia/enrich/pass_loop.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace cadentia::enrich {
namespace {

// A scripted scan and clock: the scan finishes after `finish_after_pass` passes or after
// `finish_after_sleeps` sleeps, whichever comes first.
struct Script {
  std::atomic<bool> finished{false};
  // The counters start at 0 and only grow, so -1 never matches and turns that trigger off.
  int finish_after_pass = -1;
  int finish_after_sleeps = -1;
  int passes = 0;
  int sleeps = 0;
  // Holds the number of sleeps so far at the start of each pass; equal neighbours mean that no
  // sleep lay between two passes.
  std::vector<int> sleeps_before_pass;
  std::vector<std::expected<EnrichReport, error::CadentiaError>> results;

  // The hooks capture this object by pointer, so it must stay alive and in place while the loop
  // runs.
  PassLoopHooks hooks() {
    PassLoopHooks h;
    h.run_pass = [this]() -> std::expected<EnrichReport, error::CadentiaError> {
      sleeps_before_pass.push_back(sleeps);
      const std::size_t index = static_cast<std::size_t>(passes++);
      // The flag is set while the pass is still running, so that pass may have missed the scan's
      // last output and another must follow.
      if (passes == finish_after_pass) finished = true;
      // Passes beyond the scripted results succeed with an empty report.
      return index < results.size() ? results[index] : EnrichReport{};
    };
    h.sleep = [this](std::chrono::milliseconds) {
      if (++sleeps == finish_after_sleeps) finished = true;
    };
    return h;
  }
};

TEST(PassLoop, SchedulesPassesAroundTheScan) {
  struct Case {
    const char* name;
    int finish_after_pass;
    int finish_after_sleeps;
    std::vector<int> sleeps_before_pass;
  };
  // A full wait is 240 sleeps, or 250 ms each for 60 s. When the scan ends during a pass, the
  // final pass follows without a sleep. When it ends at the third sleep, the wait is cut short and
  // two passes run, both at 3.
  const Case cases[] = {
      {"scan ends during the first pass", 1, -1, {0, 0}},
      {"scan ends while waiting", -1, 3, {0, 3, 3}},
      {"scan ends during the second pass", 2, -1, {0, 240, 240}},
      {"a long scan: a pass after every 60 s of sleeps", 3, -1, {0, 240, 480, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.finish_after_pass = c.finish_after_pass;
    script.finish_after_sleeps = c.finish_after_sleeps;
    const PassLoopReport loop = run_enrich_passes(script.finished, script.hooks());
    EXPECT_EQ(script.sleeps_before_pass, c.sleeps_before_pass);
    EXPECT_EQ(loop.passes, c.sleeps_before_pass.size());
  }
}

// Skipped counts are not added up, since a later pass skips what an earlier one fetched: the sum
// would be 140 for 100 artists. Fetched is 40 + 60 + 0 and failed is 2 + 1 + 0.
TEST(PassLoop, SumsFetchedAndFailedAndKeepsTheLastSkippedCounts) {
  Script script;
  script.finish_after_pass = 2;
  EnrichReport first, second, last;
  first.artists_fetched = 40;
  first.artists_failed = 2;
  first.artists_skipped = 0;
  second.artists_fetched = 60;
  second.artists_failed = 1;
  second.artists_skipped = 40;
  last.artists_skipped = 100;
  script.results = {first, second, last};
  const PassLoopReport loop = run_enrich_passes(script.finished, script.hooks());
  EXPECT_EQ(loop.report.artists_fetched, 100u);
  EXPECT_EQ(loop.report.artists_failed, 3u);
  EXPECT_EQ(loop.report.artists_skipped, 100u);
  EXPECT_FALSE(loop.last_error);
}

TEST(PassLoop, AFailureRepairedByTheFinalPassIsNotReported) {
  Script script;
  script.finish_after_pass = 1;
  script.results = {std::unexpected(error::CadentiaError(error::Enrich{"the Last.fm API cannot be reached: x"})),
                    EnrichReport{}};
  const PassLoopReport loop = run_enrich_passes(script.finished, script.hooks());
  EXPECT_EQ(loop.passes, 2u);
  EXPECT_FALSE(loop.last_error);
}

// The two passes fail with different errors, so the message shows that the later one is kept.
TEST(PassLoop, KeepsTheErrorOfAFailedFinalPass) {
  Script script;
  script.finish_after_pass = 1;
  script.results = {std::unexpected(error::CadentiaError(error::Cache{"index.json: EOF while parsing a value"})),
                    std::unexpected(error::CadentiaError(error::Enrich{"parse tracks.json: trailing characters"}))};
  PassLoopReport loop = run_enrich_passes(script.finished, script.hooks());
  loop.report.elapsed = {};  // only the time is set when every pass failed
  EXPECT_EQ(loop.report, EnrichReport{});
  ASSERT_TRUE(loop.last_error);
  EXPECT_EQ(loop.last_error->message(), "enrich error: parse tracks.json: trailing characters");
}

}  // namespace
}  // namespace cadentia::enrich
