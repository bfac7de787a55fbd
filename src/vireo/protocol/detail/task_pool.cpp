#include "vireo/protocol/detail/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vireo::protocol::detail {

struct TaskPool::Impl {
  // Runs tasks until the pool is closing and none is left.
  void serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closing || !tasks.empty(); });
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    ready.notify_all();
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }

  std::mutex mutex;
  std::condition_variable ready;
  // Guarded by mutex:
  std::deque<std::function<void()>> tasks;
  bool closing = false;
  // Changed only by the constructor and close():
  std::vector<std::thread> threads;
};

std::expected<std::unique_ptr<TaskPool>, std::string> TaskPool::start(std::size_t threads) {
  try {
    return std::make_unique<TaskPool>(threads);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the task pool: ") + e.what());
  }
}

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->serve(); });
  } catch (...) {
    // The threads started so far end before the failure is passed on, so none waits for ever.
    impl_->close();
    throw;
  }
}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closing) return;
    impl_->tasks.push_back(std::move(task));
  }
  impl_->ready.notify_one();
}

void TaskPool::join() { impl_->close(); }

}  // namespace vireo::protocol::detail
