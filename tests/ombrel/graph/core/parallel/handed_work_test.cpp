#include "ombrel/graph/core/parallel/handed_work.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::core::parallel {
namespace {

// Hands `pieces` pieces, each counting itself once in `done` and noting its thread.
void hand_counted(std::size_t pieces, std::vector<std::atomic<int>>& done, std::set<std::thread::id>& threads,
                  std::mutex& mutex) {
  produce_for_workers([&](const HandWork& hand) {
    for (std::size_t i = 0; i < pieces; ++i) {
      hand([&, i] {
        done[i].fetch_add(1);
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
    }
  });
}

TEST(HandedWork, EveryPieceIsDoneOnceBeforeTheProducerReturns) {
  constexpr std::size_t kPieces = 20000;
  std::vector<std::atomic<int>> done(kPieces);
  std::set<std::thread::id> threads;
  std::mutex mutex;
  hand_counted(kPieces, done, threads, mutex);
  for (std::size_t i = 0; i < kPieces; ++i) ASSERT_EQ(done[i].load(), 1) << "piece " << i;
  EXPECT_FALSE(threads.empty());
}

TEST(HandedWork, AFailedPieceReachesTheCallerOnceTheRestIsDone) {
  std::atomic<int> done{0};
  const auto run = [&] {
    produce_for_workers([&](const HandWork& hand) {
      for (int i = 0; i < 500; ++i) {
        hand([&, i] {
          if (i == 7) throw std::runtime_error("piece 7 failed");
          done.fetch_add(1);
        });
      }
    });
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(done.load(), 499);
}

// A child forked once the pool runs has none of its threads: the work is done all the same.
TEST(HandedWork, AChildForkedAfterThePoolStartedDoesTheWorkItself) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator lock is not released in a forked child: a pool thread that held
  // it at the fork leaves the child waiting forever.
  GTEST_SKIP() << "a child forked beside running threads can hang in the sanitizer's allocator";
#endif
  ASSERT_NE(pool(), nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::atomic<int>> done(1000);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    hand_counted(done.size(), done, threads, mutex);
    for (const auto& piece : done) {
      if (piece.load() != 1) ::_exit(1);
    }
    ::_exit(pool() == nullptr && threads.size() == 1 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ombrel::graph::core::parallel
