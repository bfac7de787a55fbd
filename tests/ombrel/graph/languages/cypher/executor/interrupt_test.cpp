/*
 * Tests how a running query is stopped by a deadline or a cancel flag. The table drives the check
 * with an explicit time so its boundaries are exact; the other tests go through the wrapper that
 * reads the clock and the one that checks only at certain iteration counts. Either part of the
 * context may be missing, and a missing part cannot stop the query.
 */
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::languages::cypher::executor {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

TEST(CheckInterrupt, Table) {
  // One captured instant serves as both the deadline base and the current time, which makes
  // one-nanosecond differences reproducible.
  const steady_clock::time_point now = steady_clock::now();
  const std::atomic<bool> set{true};
  const std::atomic<bool> clear{false};
  struct Case {
    const char* name;
    InterruptContext context;
    std::string_view error;  // empty: passes
  };
  // The deadline must lie strictly before now to count as missed, so equality passes. When a query
  // is both late and cancelled, the timeout is reported.
  const Case cases[] = {
      {"nothing to check", {}, ""},
      {"deadline equal to now", {now, nullptr}, ""},
      {"deadline a nanosecond before now", {now - nanoseconds(1), nullptr}, kQueryTimeoutMessage},
      {"late and cancelled", {now - nanoseconds(1), &set}, kQueryTimeoutMessage},
      {"cancelled in time", {now, &set}, "Query cancelled"},
      {"cancelled without a deadline", {std::nullopt, &set}, "Query cancelled"},
      {"flag clear", {now + nanoseconds(1), &clear}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_interrupt_at(c.context, now);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Length, start and end together pin the long message without repeating it.
  EXPECT_EQ(kQueryTimeoutMessage.size(), 378u);
  EXPECT_TRUE(kQueryTimeoutMessage.starts_with("Query timed out. Hints: anchor the query with MATCH (n {id: ...})"));
  EXPECT_TRUE(kQueryTimeoutMessage.ends_with("; 0 means no deadline."));
}

TEST(CheckInterrupt, ReadsTheClockOnlyAgainstADeadline) {
  const std::atomic<bool> set{true};
  EXPECT_EQ(check_interrupt({std::nullopt, &set}).error(), "Query cancelled");
  // A default time point is the clock's epoch, which stands for a deadline long gone.
  EXPECT_EQ(check_interrupt({steady_clock::time_point{}, nullptr}).error(), kQueryTimeoutMessage);
  EXPECT_TRUE(check_interrupt({steady_clock::now() + std::chrono::hours(1), nullptr}).has_value());
}

TEST(CheckInterrupt, PeriodicallyOnTheFirstAndEvery4096thIteration) {
  const std::atomic<bool> set{true};
  const InterruptContext cancelled{std::nullopt, &set};
  for (const std::uint64_t counter : {0u, 4096u, 8192u}) {
    EXPECT_EQ(check_interrupt_periodic(cancelled, counter).error(), "Query cancelled") << counter;
  }
  // The flag is set throughout, so success here means the check was skipped: a cancellation can go
  // unnoticed until the next multiple of 4096.
  for (const std::uint64_t counter : {1u, 4095u, 4097u}) {
    EXPECT_TRUE(check_interrupt_periodic(cancelled, counter).has_value()) << counter;
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
