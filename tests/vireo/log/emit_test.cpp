/*
 * Checks the two ways to receive log events: a ScopedCapture, which collects events from several
 * threads while it lives, and a sink, of which the process accepts one.
 */
#include "vireo/log/emit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vireo/log/testing/scoped_capture.hpp"

namespace vireo::log {
namespace {

TEST(Log, CaptureCollectsEventsFromEveryThread) {
  std::vector<Event> events;
  {
    testing::ScopedCapture capture;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 100; ++i) warn("vireo::test", "from a thread", {{"i", std::to_string(i)}});
      });
    }
    // Destroying the jthreads joins them, so all 4 * 100 warnings are in before `last` is logged,
    // and back() is sure to be that event.
    threads.clear();
    info("vireo::server::watch", "last", {{"path", "/tmp/x"}});
    events = capture.events();
    EXPECT_EQ(capture.count(Level::kWarn, "from a thread"), 400u);
  }
  ASSERT_EQ(events.size(), 401u);
  EXPECT_EQ(events.back().target, "vireo::server::watch");
  ASSERT_EQ(events.back().fields.size(), 1u);
  EXPECT_EQ(events.back().fields[0].name, "path");
  EXPECT_EQ(events.back().fields[0].text, "/tmp/x");
  testing::ScopedCapture later;
  EXPECT_TRUE(later.events().empty());
}

TEST(Log, FirstInstalledSinkWins) {
  // Static, because the installed sink may still be called after this test has returned.
  static std::atomic<int> first{0};
  static std::atomic<int> second{0};
  const bool installed = install_sink([](const Event&) { ++first; });
  EXPECT_FALSE(install_sink([](const Event&) { ++second; }));
  // The refusal above holds whoever came first; the counts below need this test's own sink.
  if (!installed) GTEST_SKIP() << "another test of this process installed the sink first";
  error("vireo::test", "to the sink");
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 0);
}

}  // namespace
}  // namespace vireo::log
