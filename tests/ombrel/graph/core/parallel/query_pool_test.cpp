#include "ombrel/graph/core/parallel/query_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ombrel/graph/core/parallel/awake_watch.hpp"
#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/worker_count.hpp"

namespace ombrel::graph::core::parallel {
namespace {

std::unique_ptr<QueryPool> started_pool(std::size_t workers) {
  auto pool = QueryPool::start(workers, start_query_thread);
  EXPECT_TRUE(pool) << (pool ? "" : pool.error());
  return pool ? std::move(*pool) : nullptr;
}

// How many threads of this process carry each name.
std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

std::size_t own_stack_bytes() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t bytes = 0;
  pthread_attr_getstacksize(&attr, &bytes);
  pthread_attr_destroy(&attr);
  return bytes;
}

// The squares of 0 .. chunks - 1 by map_chunks.
std::expected<std::vector<std::size_t>, std::string> squares(QueryPool* pool, std::size_t chunks) {
  return map_chunks(pool, chunks, [](std::size_t i) -> std::expected<std::size_t, std::string> { return i * i; });
}

TEST(QueryWorkerCount, ReadsAPositiveDecimalElseTheProcessorCount) {
  struct Case {
    const char* name;
    std::optional<std::string_view> variable;
    std::size_t workers;
  };
  const Case cases[] = {
      {"blanks around", " 8 ", 8},
      {"a leading plus", "+8", 8},
      {"a newline after", "8\n", 8},
      {"Unicode white space around", "\u00A08\u3000", 8},
      {"the largest number", "18446744073709551615", 18446744073709551615ull},
      {"zero", "0", 5},
      {"negative", "-1", 5},
      {"a lone plus", "+", 5},
      {"a lone minus", "-", 5},
      {"two signs", "+-8", 5},
      {"a letter after", "8a", 5},
      {"inner blank", "8 8", 5},
      {"empty", "", 5},
      {"a word", "word", 5},
      {"past 64 bits", "18446744073709551616", 5},
      {"unset", std::nullopt, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_worker_count(c.variable, 5), c.workers);
  }
  EXPECT_EQ(query_worker_count("0", std::nullopt), 1u) << "no processor count: one worker";
}

TEST(QueryPoolDeathTest, ReadsTheVariableOnceAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the pool is not built yet
  EXPECT_EXIT(
      {
        setenv("OMBREL_QUERY_THREADS", " 3", 1);
        QueryPool* first = pool();
        setenv("OMBREL_QUERY_THREADS", "5", 1);
        const bool once = first != nullptr && pool() == first && first->worker_count() == 3 &&
                          install([] { return current_worker_count(); }) == 3;
        std::exit(once ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QueryPool, NamesItsWorkersAndGivesThemEightMiBStacks) {
  const auto before = thread_names();
  const auto pool = started_pool(3);
  auto after = thread_names();
  for (const auto& [name, count] : before) after[name] -= count;
  std::erase_if(after, [](const auto& entry) { return entry.second == 0; });
  EXPECT_EQ(after, (std::map<std::string, int>{{"ombrel-query-0", 1}, {"ombrel-query-1", 1}, {"ombrel-query-2", 1}}));

  // Opened on a worker, so that only workers take the chunks.
  std::expected<std::vector<std::size_t>, std::string> stacks;
  install(pool.get(), [&] {
    stacks = map_chunks(pool.get(), 12, [](std::size_t) -> std::expected<std::size_t, std::string> {
      return own_stack_bytes();
    });
  });
  ASSERT_TRUE(stacks);
  EXPECT_THAT(*stacks, ::testing::Each(kQueryStackBytes));
  EXPECT_EQ(install(pool.get(), [] { return current_worker_count(); }), 3u);
}

TEST(QueryPool, WorkerCountIsBounded) {
  const auto pool = started_pool(kMaxQueryWorkers + 20);
  EXPECT_EQ(pool->worker_count(), kMaxQueryWorkers);
  EXPECT_EQ(thread_names().count("ombrel-query-99"), 1u);
  EXPECT_EQ(thread_names().count("ombrel-query-100"), 0u);
}

TEST(QueryPool, InstallRunsOnAWorkerAndInlineThere) {
  const auto pool = started_pool(2);
  EXPECT_FALSE(pool->is_current_worker());
  const auto caller = std::this_thread::get_id();
  const auto [worker, nested] = install(pool.get(), [&] {
    const auto here = std::this_thread::get_id();
    return std::pair{here, install(pool.get(), [] { return std::this_thread::get_id(); }) == here};
  });
  EXPECT_NE(worker, caller);
  EXPECT_TRUE(nested) << "an install on a worker runs on that worker";
  int side_effect = 0;
  install(pool.get(), [&] { side_effect = 1; });
  EXPECT_EQ(side_effect, 1);
}

TEST(QueryPool, AHandedOffJobRunsOnAWorkerAfterTheCallHasReturned) {
  const auto pool = started_pool(2);
  std::promise<void> returned;
  std::promise<std::pair<bool, bool>> seen;  // on a worker; the call had returned first
  auto seen_later = seen.get_future();
  pool->hand_off([&pool, after_return = returned.get_future().share(), &seen] {
    const bool waited = after_return.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    seen.set_value({pool->is_current_worker(), waited});
  });
  returned.set_value();
  ASSERT_EQ(seen_later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [on_worker, after_the_call] = seen_later.get();
  EXPECT_TRUE(on_worker);
  EXPECT_TRUE(after_the_call) << "hand_off waited for its job";
}

TEST(QueryPool, JobsHandedOffBeforeTheEndAllRun) {
  std::atomic<int> ran{0};
  std::promise<void> go;
  const auto released = go.get_future().share();
  // Lets the first two jobs go once the pool has (most likely) begun to shut down.
  std::thread releaser([&go] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    go.set_value();
  });
  {
    const auto pool = started_pool(2);
    // The first two hold both workers, so the others wait in the queue as the pool ends.
    for (int i = 0; i < 2; ++i) {
      pool->hand_off([&ran, released] {
        released.wait();
        ++ran;
      });
    }
    for (int i = 0; i < 100; ++i) pool->hand_off([&ran] { ++ran; });
  }
  releaser.join();
  EXPECT_EQ(ran.load(), 102);
}

TEST(QueryPool, NestedRegionOnOneWorkerCompletes) {
  const auto pool = started_pool(1);
  const auto sums = map_chunks(pool.get(), 6, [&](std::size_t i) -> std::expected<std::size_t, std::string> {
    const auto inner = squares(pool.get(), i + 1);
    if (!inner) return std::unexpected(inner.error());
    std::size_t sum = 0;
    for (const std::size_t v : *inner) sum += v;
    return sum;
  });
  ASSERT_TRUE(sums);
  EXPECT_EQ(*sums, (std::vector<std::size_t>{0, 1, 5, 14, 30, 55}));
}

TEST(QueryPool, InstallFromTheOnlyThreadOfATbbArenaKeepsThatArenaWorking) {
  const auto pool = started_pool(1);
  tbb::task_arena arena(1);
  std::atomic<bool> flag{false};
  bool saw_flag = false;
  arena.execute([&] {
    tbb::task_group group;
    group.run([&] { flag = true; });
    group.run([&] {
      saw_flag = install(pool.get(), [&] {
        // Bounded, so a blocked arena fails the test instead of hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        return flag.load();
      });
    });
    group.wait();
  });
  EXPECT_TRUE(saw_flag);
  EXPECT_EQ(arena.execute([] { return current_worker_count(); }), 1u) << "outside the pool: the arena's count";
}

// A region handed to the query pool is sized for its workers even from a thread in a narrower
// arena, where the arena's own count would be taken.
TEST(QueryPool, PoolWorkerCountIsTheQueryPoolsWhereverTheCallerRuns) {
  const QueryPool* query_pool = pool();
  const std::size_t workers = query_pool != nullptr ? query_pool->worker_count() : 1;
  EXPECT_EQ(pool_worker_count(), workers);
  tbb::task_arena one_thread(1);
  one_thread.execute([&] { EXPECT_EQ(pool_worker_count(), workers); });
}

TEST(QueryPool, MapChunksKeepsChunkOrderAndGivesTheError) {
  const auto pool = started_pool(4);
  const auto mapped = squares(pool.get(), 64);
  ASSERT_TRUE(mapped);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ((*mapped)[i], i * i);
  EXPECT_TRUE(squares(pool.get(), 0)->empty());

  const auto failed = map_chunks(pool.get(), 64, [](std::size_t i) -> std::expected<int, std::string> {
    if (i == 37) return std::unexpected("chunk 37 failed");
    return 1;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "chunk 37 failed");

  // One worker takes the chunks in order: none after the failing one is begun.
  const auto one = started_pool(1);
  std::atomic<std::size_t> begun{0};
  const auto stopped = map_chunks(one.get(), 10, [&](std::size_t i) -> std::expected<int, std::string> {
    ++begun;
    if (i == 2) return std::unexpected("stop");
    return 0;
  });
  EXPECT_EQ(stopped.error(), "stop");
  EXPECT_EQ(begun, 3u);
}

TEST(QueryPool, ChunksRunOnWorkersAndAHeldChunkHoldsUpNoOther) {
  const auto pool = started_pool(3);
  for (const bool from_worker : {false, true}) {
    SCOPED_TRACE(from_worker ? "opened on a worker" : "opened outside the pool");
    constexpr std::size_t kChunks = 40;
    std::atomic<std::size_t> ended{0};
    std::atomic<bool> all_on_workers{true};
    std::atomic<bool> others_ended_first{false};
    const auto region = [&] {
      run_chunks(pool.get(), kChunks, [&](std::size_t i) {
        if (!pool->is_current_worker()) all_on_workers = false;
        if (i == 0) {
          // Bounded, so a region that waits for its first chunk fails instead of hanging.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (ended < kChunks - 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
          others_ended_first = ended == kChunks - 1;
        }
        ++ended;
      });
    };
    if (from_worker) {
      install(pool.get(), region);
    } else {
      region();
    }
    EXPECT_EQ(ended, kChunks);
    EXPECT_TRUE(all_on_workers);
    EXPECT_TRUE(others_ended_first) << "the other chunks went on while chunk 0 was held";
  }
}

// A thread that oneTBB never ran on, where a region does not go to a worker as a whole.
template <class Body>
void on_fresh_thread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(QueryPool, TheThreadThatOpensARegionTakesChunksAsOneOfThePool) {
  const auto pool = started_pool(3);
  constexpr std::size_t kChunks = 24;
  std::atomic<bool> caller_took_one{false};
  std::atomic<std::size_t> on_caller{0};
  std::atomic<bool> in_pool_everywhere{true};
  std::atomic<bool> installs_inline{true};
  std::atomic<bool> nested_right{true};
  bool left_the_pool = false;
  on_fresh_thread([&] {
    const auto caller = std::this_thread::get_id();
    run_chunks(pool.get(), kChunks, [&](std::size_t i) {
      const auto here = std::this_thread::get_id();
      if (here == caller) {
        ++on_caller;
        caller_took_one = true;
      } else {
        // Held until the caller has taken a chunk: a caller that only waited would fail here
        // (bounded, so that it fails rather than hangs).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!caller_took_one && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      }
      if (calling_thread_pool() != pool.get() || !pool->is_current_worker() || current_worker_count() != 3) {
        in_pool_everywhere = false;
      }
      if (install(pool.get(), [] { return std::this_thread::get_id(); }) != here) installs_inline = false;
      const auto nested = squares(calling_thread_pool(), i % 5 + 1);
      if (!nested || nested->back() != (i % 5) * (i % 5)) nested_right = false;
    });
    left_the_pool = calling_thread_pool() == nullptr && !pool->is_current_worker();
  });
  EXPECT_GT(on_caller, 0u);
  EXPECT_TRUE(in_pool_everywhere) << "the caller's chunks see the pool as the workers' do";
  EXPECT_TRUE(installs_inline);
  EXPECT_TRUE(nested_right);
  EXPECT_TRUE(left_the_pool) << "the caller is no thread of the pool after the region";

  // With one worker, a region opened outside the pool runs on the calling thread alone, in order.
  const auto one = started_pool(1);
  std::vector<std::size_t> order;
  on_fresh_thread([&] {
    const auto caller = std::this_thread::get_id();
    run_chunks(one.get(), 6, [&](std::size_t i) {
      if (std::this_thread::get_id() == caller) order.push_back(i);
    });
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(QueryPool, EachThreadTakesItsOwnShareOfConsecutiveChunksFirst) {
  const auto pool = started_pool(3);
  constexpr std::size_t kChunks = 9;  // shares [0, 3), [3, 6) and [6, 9)
  std::mutex mutex;
  std::map<std::thread::id, std::vector<std::size_t>> taken;  // guarded by mutex
  std::atomic<std::size_t> threads_started{0};
  on_fresh_thread([&] {
    run_chunks(pool.get(), kChunks, [&](std::size_t i) {
      bool first_of_thread = false;
      {
        const std::lock_guard lock(mutex);
        auto& mine = taken[std::this_thread::get_id()];
        first_of_thread = mine.empty();
        mine.push_back(i);
      }
      if (first_of_thread) ++threads_started;
      // Every thread's first chunk is held until all three have one, so that none reaches
      // another's share before that one has begun (bounded, so that it fails rather than hangs).
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (threads_started < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    });
  });
  std::vector<std::size_t> firsts;
  std::size_t ran = 0;
  for (const auto& [thread, chunks] : taken) {
    ran += chunks.size();
    firsts.push_back(chunks.front());
    // Its own share's chunks in order, then only other shares' (its own has run out).
    const std::size_t share = chunks.front() / 3;
    std::size_t k = 1;
    for (; k < chunks.size() && chunks[k] / 3 == share; ++k) EXPECT_GT(chunks[k], chunks[k - 1]);
    for (; k < chunks.size(); ++k) EXPECT_NE(chunks[k] / 3, share);
  }
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(firsts, (std::vector<std::size_t>{0, 3, 6})) << "each thread began with the first chunk of a share";
  EXPECT_EQ(ran, kChunks);
}

// Regions and jobs from several threads at once: workers are handed jobs as they sleep, and the
// jobs queued while all are busy are still run.
TEST(QueryPool, RegionsAndJobsFromManyThreadsAtOnceKeepTheirResults) {
  const auto pool = started_pool(3);
  constexpr std::size_t kThreads = 5;
  std::atomic<std::size_t> wrong{0};
  std::vector<std::thread> openers;
  for (std::size_t t = 0; t < kThreads; ++t) {
    openers.emplace_back([&, t] {
      for (std::size_t round = 0; round < 200; ++round) {
        const std::size_t chunks = 1 + (round + t) % 9;
        const auto mapped = squares(pool.get(), chunks);
        if (!mapped || mapped->size() != chunks || mapped->back() != (chunks - 1) * (chunks - 1)) ++wrong;
        if (install(pool.get(), [&] { return round * t; }) != round * t) ++wrong;
      }
    });
  }
  for (std::thread& opener : openers) opener.join();
  EXPECT_EQ(wrong, 0u);
}

TEST(QueryPool, ManyShortRegionsInARowKeepTheirResults) {
  // Helpers of a region that has already ended may start late; they must find nothing to do.
  const auto pool = started_pool(4);
  for (std::size_t round = 0; round < 500; ++round) {
    const std::size_t chunks = 1 + round % 7;
    const auto outside = squares(pool.get(), chunks);
    std::expected<std::vector<std::size_t>, std::string> inside;
    install(pool.get(), [&] { inside = squares(pool.get(), chunks); });
    ASSERT_TRUE(outside && inside);
    ASSERT_EQ(*outside, *inside);
    for (std::size_t i = 0; i < chunks; ++i) ASSERT_EQ((*outside)[i], i * i);
  }
}

// The processor time this process has used.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(QueryPool, IdleThreadsStayAwakeOnlyAWhileAndSleepingOnesStillTakeWork) {
  using std::chrono::milliseconds;
  const auto pool = started_pool(4);
  ASSERT_EQ(squares(pool.get(), 16)->back(), 15u * 15u);
  std::this_thread::sleep_for(milliseconds(200));  // past the watch of every thread
  const auto before = process_cpu_time();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_LT(process_cpu_time() - before, milliseconds(60)) << "idle workers went on watching for work";

  // Work handed to sleeping workers runs there, and a region whose last chunk outlasts the
  // opener's watch still returns once it ends.
  std::atomic<std::size_t> on_workers{0};
  const auto caller = std::this_thread::get_id();
  run_chunks(pool.get(), 8, [&](std::size_t i) {
    const bool on_worker = std::this_thread::get_id() != caller;
    on_workers += on_worker ? 1 : 0;
    std::this_thread::sleep_for(milliseconds(on_worker && i == 7 ? 100 : 20));
  });
  EXPECT_GT(on_workers, 0u);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(install(pool.get(), [] { return 42; }), 42);
}

// A thread watching for work keeps looking while its yields come straight back (the processor
// had nobody else to run) and stops at the first yield that gave the processor away, unless the
// work came meanwhile; waiting for its own region's end, it watches on. Time passes by the yields alone: a microsecond each at rest, a millisecond
// when another thread took the processor.
TEST(AwakeWatch, WatchesWhileYieldsComeBackAndStopsAtTheFirstLostProcessor) {
  using std::chrono::microseconds;
  struct Case {
    const char* name;
    LostProcessor lost;
    microseconds yield_takes;
    int seen_after_yields;  // never when negative
    bool watched_to;
    int yields;
  };
  const auto whole_watch = static_cast<int>(microseconds(kAwakeWatch).count()) + 1;
  const Case cases[] = {
      {"work comes at rest", LostProcessor::Sleep, microseconds(1), 100, true, 100},
      {"no work at rest", LostProcessor::Sleep, microseconds(1), -1, false, whole_watch},
      {"no work on a full machine", LostProcessor::Sleep, microseconds(1000), -1, false, 1},
      {"work comes while the processor was away", LostProcessor::Sleep, microseconds(1000), 1, true, 1},
      {"a region's end watched on a full machine", LostProcessor::WatchOn, microseconds(1000), 2, true, 2},
  };
  for (const Case& c : cases) {
    int yields = 0;
    std::chrono::steady_clock::time_point clock{};
    const bool watched = watch_awake([&] { return c.seen_after_yields >= 0 && yields >= c.seen_after_yields; }, c.lost,
                                     [&] {
                                       ++yields;
                                       clock += c.yield_takes;
                                     },
                                     [&] { return clock; });
    EXPECT_EQ(watched, c.watched_to) << c.name;
    EXPECT_EQ(yields, c.yields) << c.name;
  }
}

TEST(QueryPool, ChunksFromTheOnlyThreadOfATbbArenaKeepThatArenaWorking) {
  const auto pool = started_pool(2);
  tbb::task_arena arena(1);
  std::atomic<bool> flag{false};
  std::atomic<std::size_t> saw_flag{0};
  arena.execute([&] {
    tbb::task_group group;
    group.run([&] { flag = true; });
    group.run([&] {
      run_chunks(pool.get(), 4, [&](std::size_t) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        if (flag) ++saw_flag;
      });
    });
    group.wait();
  });
  EXPECT_EQ(saw_flag, 4u);
}

TEST(QueryPool, FailingStarterGivesInlineRegionsWithTheSameResults) {
  std::size_t started = 0;
  const ThreadStarter failing_third = [&](std::size_t index, std::function<void()> body) -> std::expected<pthread_t, std::string> {
    if (index == 2) return std::unexpected("no more threads");
    ++started;
    return start_query_thread(index, std::move(body));
  };
  const auto refused = QueryPool::start(4, failing_third);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no more threads");
  EXPECT_EQ(started, 2u) << "the threads started before the refusal were stopped again";

  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(install(nullptr, [] { return std::this_thread::get_id(); }), caller);
  const auto pool = started_pool(3);
  EXPECT_EQ(squares(nullptr, 40), squares(pool.get(), 40));
  std::size_t ran = 0;
  const auto failed = map_chunks(nullptr, 10, [&](std::size_t i) -> std::expected<int, std::string> {
    ++ran;
    if (i == 2) return std::unexpected("stop");
    return 0;
  });
  EXPECT_EQ(failed.error(), "stop");
  EXPECT_EQ(ran, 3u) << "inline chunks after the error are not begun";
}

TEST(ParallelInterrupt, FirstFailureWinsEverywhere) {
  ParallelInterrupt interrupt([] { return std::optional<std::string>("late"); });
  EXPECT_FALSE(interrupt.stopped());
  EXPECT_EQ(interrupt.recorded(), "parallel region failed");
  EXPECT_EQ(interrupt.check(), "late");

  std::thread first([&] { interrupt.fail("A"); });
  first.join();
  std::string seen_by_second;
  std::thread second([&] {
    interrupt.fail("B");
    seen_by_second = interrupt.recorded();
  });
  second.join();
  EXPECT_TRUE(interrupt.stopped());
  EXPECT_EQ(seen_by_second, "A");
  EXPECT_EQ(interrupt.recorded(), "A");
}

TEST(ParallelInterrupt, RacingFailuresAgreeOnOneMessage) {
  const auto pool = started_pool(8);
  for (int round = 0; round < 50; ++round) {
    RegionStop stop;
    const auto seen = map_chunks(pool.get(), 32, [&](std::size_t i) -> std::expected<std::string, std::string> {
      stop.fail(std::to_string(i));
      if (!stop.stopped()) return std::unexpected("a failed region is stopped");
      return stop.recorded();
    });
    ASSERT_TRUE(seen);
    EXPECT_THAT(*seen, ::testing::Each(stop.recorded()));
  }
}

}  // namespace
}  // namespace ombrel::graph::core::parallel
