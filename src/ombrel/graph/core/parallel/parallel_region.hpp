#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ombrel/graph/core/parallel/parallel_interrupt.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::core::parallel {

// Runs `task` in the context of `pool` and gives its result: directly without a pool or on
// one of its workers, else on a worker while the caller waits (QueryPool::run).
template <class Task>
std::invoke_result_t<Task&> install(QueryPool* pool, Task&& task) {
  using Result = std::invoke_result_t<Task&>;
  if (pool == nullptr || pool->is_current_worker()) return task();
  if constexpr (std::is_void_v<Result>) {
    pool->run([&] { task(); });
  } else {
    std::optional<Result> result;
    pool->run([&] { result.emplace(task()); });
    return std::move(*result);
  }
}

// install on the process-wide query pool.
template <class Task>
std::invoke_result_t<Task&> install(Task&& task) {
  return install(pool(), std::forward<Task>(task));
}

// Runs chunk(0) .. chunk(chunks - 1) on `pool`'s workers (in order on the calling thread
// without a pool), returning when every chunk has ended.
void run_chunks(QueryPool* pool, std::size_t chunks, const std::function<void(std::size_t)>& chunk);

// Runs chunk(0) .. chunk(chunks - 1) on the calling thread's pool: the query pool's workers
// on one of them, else the enclosing oneTBB arena; returns when every chunk has ended.
void run_chunks_on_callers_pool(std::size_t chunks, const std::function<void(std::size_t)>& chunk);

// The results of map(0) .. map(chunks - 1), each a std::expected<T, std::string>, in chunk
// order, computed on `pool` (inline without one). The first error to arrive stops the chunks
// not yet begun and is the result.
template <class Map>
auto map_chunks(QueryPool* pool, std::size_t chunks, Map&& map)
    -> std::expected<std::vector<typename std::invoke_result_t<Map&, std::size_t>::value_type>, std::string> {
  using T = typename std::invoke_result_t<Map&, std::size_t>::value_type;
  std::vector<std::optional<T>> slots(chunks);
  RegionStop stop;
  run_chunks(pool, chunks, [&](std::size_t chunk) {
    if (stop.stopped()) return;
    auto result = map(chunk);
    if (result) {
      slots[chunk].emplace(std::move(*result));
    } else {
      stop.fail(std::move(result.error()));
    }
  });
  if (stop.stopped()) return std::unexpected(stop.recorded());
  std::vector<T> results;
  results.reserve(chunks);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace ombrel::graph::core::parallel
