#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vireo::protocol::detail {

// A fixed pool of threads running posted tasks in the order they came.
// Thread-safe.
class TaskPool {
 public:
  // A pool of `threads` threads; fails with the system's text when they cannot start.
  [[nodiscard]] static std::expected<std::unique_ptr<TaskPool>, std::string> start(std::size_t threads);
  // Throws std::system_error when the threads cannot start; start() turns that into a value.
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // waits for every posted task
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on one of the pool's threads.
  void post(std::function<void()> task);
  // Waits until every posted task has run; the pool takes no more afterwards.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vireo::protocol::detail
