#include "ombrel/graph/core/parallel/parallel_region.hpp"

namespace ombrel::graph::core::parallel {

void run_chunks(QueryPool* pool, std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
  if (pool == nullptr || chunks <= 1) {
    for (std::size_t i = 0; i < chunks; ++i) chunk(i);
    return;
  }
  install(pool, [&] { pool->for_each_chunk(chunks, chunk); });
}

}  // namespace ombrel::graph::core::parallel
