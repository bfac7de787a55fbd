#include "ombrel/graph/storage/disk/pending_checks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::disk {
namespace {

IoError refusal(const std::string& text) { return io::io_error(io::IoKind::InvalidData, text); }

// The refusal taken is the first check's in the order they were started, even when a later
// one fails first: the first waits until the second has failed.
TEST(PendingChecks, FinishGivesTheFirstRefusalInTheOrderTheChecksStarted) {
  std::promise<void> second_failed;
  std::shared_future<void> after_second = second_failed.get_future().share();
  PendingChecks pending;
  pending.start([] { return std::expected<void, IoError>(); });
  pending.start([after_second]() -> std::expected<void, IoError> {
    after_second.wait();
    return std::unexpected(refusal("first"));
  });
  pending.start([&second_failed]() -> std::expected<void, IoError> {
    second_failed.set_value();
    return std::unexpected(refusal("second"));
  });
  const auto finished = pending.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(), "first");
  EXPECT_TRUE(pending.finish()) << "the checks were taken";
}

TEST(PendingChecks, NoChecksOrOnlyPassingOnesFinishWell) {
  PendingChecks none;
  EXPECT_TRUE(none.finish());
  PendingChecks passing;
  for (int i = 0; i < 3; ++i) passing.start([] { return std::expected<void, IoError>(); });
  EXPECT_TRUE(passing.finish());
}

// A check still running when its owner goes away is waited for, not left reading.
TEST(PendingChecks, DestructionWaitsForTheRunningChecks) {
  bool ran = false;
  {
    PendingChecks pending;
    pending.start([&ran] {
      ran = true;
      return std::expected<void, IoError>();
    });
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
