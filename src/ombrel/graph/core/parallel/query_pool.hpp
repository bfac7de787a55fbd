#pragma once
#include <pthread.h>

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::graph::core::parallel {

// Every query worker's stack.
inline constexpr std::size_t kQueryStackBytes = 8'388'608;
// Linux keeps 15 bytes of a thread name: "ombrel-query-99" is the longest that fits.
inline constexpr std::size_t kMaxQueryWorkers = 100;

// Starts the thread of worker `index` running `body`; its handle, or why the system refused.
using ThreadStarter = std::function<std::expected<pthread_t, std::string>(std::size_t index, std::function<void()> body)>;

// A pthread named "ombrel-query-{index}" with a kQueryStackBytes stack, running `body`.
std::expected<pthread_t, std::string> start_query_thread(std::size_t index, std::function<void()> body);

// The engine's own pool of query workers: a fixed set of threads serving one queue of jobs.
// A job queued while a worker sleeps is handed to that worker, which wakes with its job, so
// waking several workers does not make them queue for the pool's lock. A worker out of jobs,
// and a thread waiting for a region's last chunks, stay awake for a few milliseconds before
// they sleep, yielding their processor meanwhile; a worker out of jobs sleeps at once when a
// yield gave its processor to another thread (awake_watch.hpp). A region runs its chunks on the calling
// thread too (see for_each_chunk), so it never waits on itself.
// Thread-safe; the destructor joins the workers once the queue is empty, and must not run on
// one of them.
class QueryPool {
  struct Token {};  // only start builds pools

 public:
  using Job = std::function<void()>;

  explicit QueryPool(Token);

  // A pool of `workers` threads (at least 1, at most kMaxQueryWorkers) from `starter`; the
  // first refusal, with the threads already started stopped again.
  [[nodiscard]] static std::expected<std::unique_ptr<QueryPool>, std::string> start(std::size_t workers,
                                                                                   const ThreadStarter& starter);
  ~QueryPool();
  QueryPool(const QueryPool&) = delete;
  QueryPool& operator=(const QueryPool&) = delete;

  std::size_t worker_count() const { return threads_.size(); }
  // True on the threads of this pool, and on a thread while it runs chunks of a region of it.
  bool is_current_worker() const;
  // Runs `job` on a worker and returns when it has ended. A thread inside a oneTBB arena
  // suspends its task meanwhile and goes on with that arena's work; any other thread blocks.
  // Not for the pool's own workers (they run jobs directly).
  void run(Job job);
  // Hands `job` to a worker and returns at once, for work nobody waits for (releasing what a
  // result no longer needs). A job handed before the pool shuts down still runs.
  void hand_off(Job job);
  // Runs chunk(0) .. chunk(chunks - 1), returning when all have ended, on the calling thread
  // and up to worker_count() - 1 workers. Each thread has a share of consecutive chunks and
  // takes its own in order, one at a time, then helps with the others'; the calling thread has
  // the first share. It runs its chunks as one of the pool's (is_current_worker,
  // calling_thread_pool), unless it is inside a oneTBB arena: such a thread has the region run
  // on a worker and waits as run() does.
  void for_each_chunk(std::size_t chunks, const std::function<void(std::size_t)>& chunk);

 private:
  class Sleeper;  // where a worker waits to be handed a job

  void serve(Sleeper& self);
  std::optional<Job> next_job(Sleeper& self);
  // Hands each of `jobs` to a worker asleep, job i to worker first_worker + i (modulo the
  // count) when that one sleeps; queues those no worker asleep is left for.
  void push(std::vector<Job> jobs, std::optional<std::size_t> first_worker);
  // Takes `sleeper` out of asleep_ (mutex_ held); null when it is not there.
  Sleeper* take_asleep(Sleeper& sleeper);
  void shut_down();

  // guarded by mutex_
  std::mutex mutex_;
  std::deque<Job> queue_;          // jobs queued while no worker slept
  std::vector<Sleeper*> asleep_;   // the workers asleep without a job, the last to sleep last
  bool stopping_ = false;

  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one per worker, by index
  std::vector<pthread_t> threads_;
};

// The process-wide query pool, sized once by OMBREL_QUERY_THREADS and built on first use;
// nullptr when its workers could not be started, and in a child forked after it was built.
// Never shut down.
QueryPool* pool();

// The workers of pool(), whatever pool or arena the calling thread is in, for sizing the chunks
// of a region handed to it; 1 without one, as such a region runs on the calling thread.
std::size_t pool_worker_count();

// The query pool whose worker the calling thread is, or whose region's chunks it runs;
// nullptr on any other thread.
QueryPool* calling_thread_pool();

// The worker count of the calling thread's pool: the query pool's on its workers, else the
// enclosing oneTBB arena's concurrency.
std::size_t current_worker_count();

}  // namespace ombrel::graph::core::parallel
