#include "vireo/protocol/detail/task_pool.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>

namespace vireo::protocol::detail {

struct TaskPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

std::expected<std::unique_ptr<TaskPool>, std::string> TaskPool::start(std::size_t threads) {
  try {
    return std::make_unique<TaskPool>(threads);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the task pool: ") + e.what());
  }
}

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }

void TaskPool::join() { impl_->pool.join(); }

}  // namespace vireo::protocol::detail
