#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// A deadline on a scope of a test that waits on threads or blocking reads: a regression that
// hangs there fails in seconds, with a message, instead of waiting for ctest's timeout.
namespace common::testing {

// Far beyond what a working wait needs on a loaded machine, far below ctest's 600 s.
inline constexpr std::chrono::seconds kWaitDeadline{60};

// Watches the scope it lives in from a thread of its own. When the scope has not ended by the
// deadline, the test fails with a message naming `what`, and the process ends: the threads
// stuck in the scope hold its frame, so the test cannot go on past it.
class ScopeDeadline {
 public:
  explicit ScopeDeadline(std::string what, std::chrono::seconds within = kWaitDeadline)
      : watcher_([this, what = std::move(what), within] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, within, [this] { return done_; })) return;
          ADD_FAILURE() << what << " did not end within " << within.count() << " s";
          std::fflush(stdout);
          std::fflush(stderr);
          std::abort();
        }) {}
  ~ScopeDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
  }
  ScopeDeadline(const ScopeDeadline&) = delete;
  ScopeDeadline& operator=(const ScopeDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;  // last: it starts once the state it reads is made
};

}  // namespace common::testing
