#include "ombrel/graph/core/parallel/handed_work.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::core::parallel {
namespace {

// The pieces the producer has handed and no thread has taken yet.
class HandOff {
 public:
  explicit HandOff(std::size_t most_waiting) : most_waiting_(most_waiting) {}

  // Queues `work`; gives back the oldest piece waiting when too many wait, for the producer.
  std::optional<HandedWork> hand(HandedWork work) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(work));
    if (waiting_.size() <= most_waiting_) {
      ready_.notify_one();
      return std::nullopt;
    }
    HandedWork oldest = std::move(waiting_.front());
    waiting_.pop_front();
    return oldest;
  }
  // The next piece; none once production has ended and nothing waits.
  std::optional<HandedWork> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !waiting_.empty() || ended_; });
    if (waiting_.empty()) return std::nullopt;
    HandedWork work = std::move(waiting_.front());
    waiting_.pop_front();
    return work;
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HandedWork> waiting_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
  std::size_t most_waiting_;
};

// Runs `work`, keeping the first exception of any piece for the caller.
void run_keeping_failure(const HandedWork& work, std::mutex& mutex, std::exception_ptr& failure) {
  try {
    work();
  } catch (...) {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace

void produce_for_workers(const std::function<void(const HandWork& hand)>& produce) {
  QueryPool* workers = pool();
  const std::size_t threads = workers ? workers->worker_count() : 1;
  HandOff pieces(2 * threads);
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto drain = [&] {
    while (auto work = pieces.take()) run_keeping_failure(*work, failure_mutex, failure);
  };
  run_chunks(workers, threads, [&](std::size_t chunk) {
    if (chunk != 0) return drain();
    try {
      produce([&](HandedWork work) {
        if (auto own = pieces.hand(std::move(work))) run_keeping_failure(*own, failure_mutex, failure);
      });
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
    pieces.end();
    drain();
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ombrel::graph::core::parallel
