/*
 * Checks that InterruptGuard takes over SIGINT and SIGTERM, turns on the flag behind interrupted()
 * when one arrives, and restores the earlier disposition when it is destroyed.
 */
#include "cadentia/cli/interrupts.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

namespace cadentia::cli {
namespace {

// Sets `signal` to be ignored, as a background job of a non-interactive shell inherits
// SIGINT; gives the disposition before back on destruction.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal_, &ignore, &before_);
  }
  ~IgnoredSignal() { ::sigaction(signal_, &before_, nullptr); }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int signal_;
  struct sigaction before_ {};
};

TEST(InterruptGuard, TakesTheSignalEvenWhenItWasIgnoredAndPutsTheIgnoreBack) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const IgnoredSignal ignored(signal);
    {
      // The inner block ends the guard before `ignored` is destroyed, so the check below sees what
      // the guard put back.
      const InterruptGuard guard;
      EXPECT_FALSE(interrupted());
      ::raise(signal);
      EXPECT_TRUE(interrupted());
      EXPECT_TRUE(interrupt_flag()->load());
    }
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
}

// The first raise leaves the process running and the second must exit with 130 (128 + 2). If it
// returned, _Exit(0) would give status 0 and fail the match.
TEST(InterruptGuard, ASecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        const IgnoredSignal ignored(SIGINT);
        const InterruptGuard guard;
        ::raise(SIGINT);
        ::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

}  // namespace
}  // namespace cadentia::cli
