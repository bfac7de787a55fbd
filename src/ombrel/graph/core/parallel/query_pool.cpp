#include "ombrel/graph/core/parallel/query_pool.hpp"

#include <cstdlib>
#include <unistd.h>

#include <oneapi/tbb/task.h>
#include <oneapi/tbb/task_arena.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>

#include "ombrel/graph/core/parallel/awake_watch.hpp"
#include "ombrel/graph/core/parallel/worker_count.hpp"

namespace ombrel::graph::core::parallel {
namespace {

// Apart by this many bytes, data that different threads write does not share a cache line.
constexpr std::size_t kCacheLine = 64;

// The pool whose worker this thread is, or whose region's chunks it runs.
thread_local QueryPool* current_pool = nullptr;

// Which worker of which pool this thread is; none on other threads.
struct WorkerSeat {
  const QueryPool* pool = nullptr;
  std::size_t index = 0;
};
thread_local WorkerSeat own_seat;

// glibc grows a thread's heap a few pages at a time, each step an mprotect call that takes the
// process's address-space lock: workers allocating many small blocks at once (decoding a
// graph's relationships) then spend most of their time waiting on each other, and hold up
// every page fault in the process. A block this size, taken and given back twice, leaves the
// heap as much room to grow into without a call: the first is mapped apart and, given back,
// raises the size glibc maps apart above it, so the second comes from the thread's heap.
// Nothing is written, so the room holds no memory until used.
constexpr std::size_t kHeapRoomBytes = std::size_t{16} << 20;

void reserve_heap_room() {
  for (int round = 0; round < 2; ++round) {
    void* block = std::malloc(kHeapRoomBytes);
    asm volatile("" : : "r"(block) : "memory");  // kept: a block never used may be left out
    std::free(block);
  }
}

void* run_thread_body(void* body) {
  reserve_heap_room();
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return nullptr;
}

bool in_tbb_arena() {
  return tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized;
}

// The chunks of one for_each_chunk call, split into one share of consecutive chunks per
// thread. A thread takes the chunks of its own share first, in order, so that a thread given
// the same share region after region finds its part of the data in its caches; then it helps
// with the other shares. Chunks are taken one at a time, so a slow or late thread holds up the
// region by at most the chunk it runs. Shared with the helper jobs, which may start after the
// region has ended: they then find no chunk left and call nothing.
class ChunkRegion {
 public:
  ChunkRegion(std::size_t chunks, std::size_t shares, const std::function<void(std::size_t)>& chunk)
      : chunk_(chunk),
        share_count_(shares),
        shares_(std::make_unique<Share[]>(shares)),
        unfinished_(static_cast<std::ptrdiff_t>(chunks)) {
    for (std::size_t i = 0; i < shares; ++i) {
      shares_[i].next.store(chunks * i / shares, std::memory_order_relaxed);
      shares_[i].end = chunks * (i + 1) / shares;
    }
  }

  // Runs the chunks not yet taken, those of share `own` first, one at a time, until none is left.
  // A chunk that throws (a failed allocation) is kept for the caller, never let out of a worker,
  // where it would end the process.
  void take_chunks(std::size_t own) {
    for (auto i = take(own); i; i = take(own)) {
      try {
        chunk_(*i);
      } catch (...) {
        keep_failure(std::current_exception());
      }
      unfinished_.count_down();
    }
  }
  // Throws, on the caller once every chunk has ended, the first exception a chunk threw.
  void rethrow_failure() {
    std::lock_guard lock(failure_mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }
  // Returns when every chunk has ended. The thread that calls it ran out of chunks to take, so
  // the ones left are already running and end soon: it watches them before it sleeps.
  void wait() const {
    if (!watch_awake([this] { return unfinished_.try_wait(); }, LostProcessor::WatchOn)) unfinished_.wait();
  }

 private:
  // The chunks [next, end) of a share not yet taken; a cache line each, as each share's thread
  // takes from its own.
  struct alignas(kCacheLine) Share {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };

  // The next chunk of share `own`, else of the shares after it; none when all are taken.
  std::optional<std::size_t> take(std::size_t own) {
    for (std::size_t k = 0; k < share_count_; ++k) {
      Share& share = shares_[(own + k) % share_count_];
      if (share.next.load(std::memory_order_relaxed) >= share.end) continue;
      const std::size_t i = share.next.fetch_add(1, std::memory_order_relaxed);
      if (i < share.end) return i;
    }
    return std::nullopt;
  }

  void keep_failure(std::exception_ptr failure) {
    std::lock_guard lock(failure_mutex_);
    if (!failure_) failure_ = std::move(failure);
  }

  const std::function<void(std::size_t)>& chunk_;  // lives until every chunk has ended
  const std::size_t share_count_;
  const std::unique_ptr<Share[]> shares_;
  std::latch unfinished_;  // chunks not yet ended
  std::mutex failure_mutex_;
  std::exception_ptr failure_;  // guarded by failure_mutex_
};

// Makes the calling thread count as one of `pool`'s while it runs a region's chunks, so that what
// they open (an install, a nested region) behaves as it does on a worker.
class ServingPool {
 public:
  explicit ServingPool(QueryPool* pool) : previous_(std::exchange(current_pool, pool)) {}
  ~ServingPool() { current_pool = previous_; }
  ServingPool(const ServingPool&) = delete;
  ServingPool& operator=(const ServingPool&) = delete;

 private:
  QueryPool* previous_;  // may be null: the thread served no pool
};

}  // namespace

// Where a worker waits until it is handed a job. Each worker waits on its own, so that waking
// several wakes only them, and none then waits for another to take its job. A worker watches
// for its job for kAwakeWatch before it sleeps; a job handed meanwhile needs no wake-up call.
class QueryPool::Sleeper {
 public:
  // Hands `job` (none: the pool stops) to the worker and wakes it.
  void wake(std::optional<Job> job) {
    {
      const std::lock_guard lock(mutex_);
      job_ = std::move(job);
      handed_.store(true, std::memory_order_release);
    }
    signal_.notify_one();  // makes no system call while the worker watches
  }
  // Waits until woken; the job handed.
  std::optional<Job> sleep() {
    watch_awake([this] { return handed_.load(std::memory_order_acquire); }, LostProcessor::Sleep);
    std::unique_lock lock(mutex_);
    signal_.wait(lock, [this] { return handed_.load(std::memory_order_relaxed); });
    handed_.store(false, std::memory_order_relaxed);
    return std::exchange(job_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  std::optional<Job> job_;  // guarded by mutex_
  // Whether a job was handed: changed under mutex_, watched without it.
  std::atomic<bool> handed_{false};
};

QueryPool::QueryPool(Token) {}

std::expected<pthread_t, std::string> start_query_thread(std::size_t index, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kQueryStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int failed = pthread_create(&thread, &attr, run_thread_body, owned.get());
  pthread_attr_destroy(&attr);
  if (failed != 0) return std::unexpected(fmt::format("cannot start query worker {}: {}", index, std::strerror(failed)));
  owned.release();  // the thread owns its body now
  pthread_setname_np(thread, fmt::format("ombrel-query-{}", index).c_str());
  return thread;
}

std::expected<std::unique_ptr<QueryPool>, std::string> QueryPool::start(std::size_t workers,
                                                                        const ThreadStarter& starter) {
  auto pool = std::make_unique<QueryPool>(Token{});
  const std::size_t count = std::clamp<std::size_t>(workers, 1, kMaxQueryWorkers);
  pool->threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) pool->sleepers_.push_back(std::make_unique<Sleeper>());
  for (std::size_t i = 0; i < count; ++i) {
    QueryPool* self = pool.get();
    Sleeper* sleeper = pool->sleepers_[i].get();
    auto thread = starter(i, [self, sleeper, i] {
      current_pool = self;
      own_seat = WorkerSeat{self, i};
      self->serve(*sleeper);
    });
    if (!thread) {
      pool->shut_down();
      return std::unexpected(std::move(thread.error()));
    }
    pool->threads_.push_back(*thread);
  }
  return pool;
}

QueryPool::~QueryPool() { shut_down(); }

void QueryPool::shut_down() {
  std::vector<Sleeper*> asleep;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    asleep.swap(asleep_);
  }
  for (Sleeper* sleeper : asleep) sleeper->wake(std::nullopt);
  for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
}

bool QueryPool::is_current_worker() const { return current_pool == this; }

void QueryPool::serve(Sleeper& self) {
  while (std::optional<Job> job = next_job(self)) (*job)();
}

std::optional<QueryPool::Job> QueryPool::next_job(Sleeper& self) {
  {
    const std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      return job;
    }
    if (stopping_) return std::nullopt;
    asleep_.push_back(&self);
  }
  return self.sleep();
}

void QueryPool::push(std::vector<Job> jobs, std::optional<std::size_t> first_worker) {
  std::vector<Sleeper*> woken(jobs.size(), nullptr);
  {
    const std::lock_guard lock(mutex_);
    if (first_worker) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        woken[i] = take_asleep(*sleepers_[(*first_worker + i) % sleepers_.size()]);
      }
    }
    // The others go to the workers that slept last: their caches are the least likely to have
    // gone cold.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (woken[i] != nullptr) continue;
      if (asleep_.empty()) {
        queue_.push_back(std::move(jobs[i]));
        continue;
      }
      woken[i] = asleep_.back();
      asleep_.pop_back();
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (woken[i] != nullptr) woken[i]->wake(std::move(jobs[i]));
  }
}

QueryPool::Sleeper* QueryPool::take_asleep(Sleeper& sleeper) {
  const auto found = std::find(asleep_.begin(), asleep_.end(), &sleeper);
  if (found == asleep_.end()) return nullptr;
  asleep_.erase(found);
  return &sleeper;
}

void QueryPool::run(Job job) {
  if (in_tbb_arena()) {
    // Suspending keeps this oneTBB thread at its arena's work, which the job may wait for.
    tbb::task::suspend([&](tbb::task::suspend_point tag) {
      std::vector<Job> jobs;
      jobs.push_back([&job, tag] {
        job();
        tbb::task::resume(tag);
      });
      push(std::move(jobs), std::nullopt);
    });
    return;
  }
  std::mutex ended_mutex;
  std::condition_variable ended_signal;
  bool ended = false;  // guarded by ended_mutex
  std::vector<Job> jobs;
  jobs.push_back([&] {
    job();
    // Signalled under the lock, so the waiter cannot return (and drop all three) before.
    const std::lock_guard lock(ended_mutex);
    ended = true;
    ended_signal.notify_one();
  });
  push(std::move(jobs), std::nullopt);
  std::unique_lock lock(ended_mutex);
  ended_signal.wait(lock, [&] { return ended; });
}

void QueryPool::hand_off(Job job) {
  std::vector<Job> jobs;
  jobs.push_back(std::move(job));
  // The last worker first: a region opened off the pool hands its shares to the first
  // workers, so the last is the one most often free.
  push(std::move(jobs), worker_count() - 1);
}

void QueryPool::for_each_chunk(std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
  if (chunks == 0) return;
  if (!is_current_worker() && in_tbb_arena()) {
    run([&] { for_each_chunk(chunks, chunk); });
    return;
  }
  // The calling thread is running already, while a worker it wakes takes a while to start: it
  // takes chunks too, so its processor is not left idle and it is awake when the last ends.
  // Share s goes to the same worker in each region opened on one thread, while that one is free.
  const std::size_t shares = std::min(chunks, worker_count());
  const auto region = std::make_shared<ChunkRegion>(chunks, shares, chunk);
  std::vector<Job> helpers;
  helpers.reserve(shares - 1);
  for (std::size_t share = 1; share < shares; ++share) {
    helpers.push_back([region, share] { region->take_chunks(share); });
  }
  push(std::move(helpers), own_seat.pool == this ? own_seat.index + 1 : 0);
  {
    const ServingPool serving(this);
    region->take_chunks(0);
  }
  region->wait();
  region->rethrow_failure();
}

QueryPool* pool() {
  // Built once and never shut down: its workers live until the process ends.
  static QueryPool* const QUERY_POOL = [] {
    auto started = QueryPool::start(configured_query_worker_count(), start_query_thread);
    return started ? started->release() : nullptr;
  }();
  // A child forked after the pool was built holds its queue but none of its threads: a
  // region handed to it would wait for ever, so the child runs its regions on its own.
  static const pid_t BUILT_IN = ::getpid();
  return ::getpid() == BUILT_IN ? QUERY_POOL : nullptr;
}

std::size_t pool_worker_count() {
  const QueryPool* query_pool = pool();
  return query_pool != nullptr ? query_pool->worker_count() : 1;
}

QueryPool* calling_thread_pool() { return current_pool; }

std::size_t current_worker_count() {
  if (current_pool != nullptr) return current_pool->worker_count();
  return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

}  // namespace ombrel::graph::core::parallel
