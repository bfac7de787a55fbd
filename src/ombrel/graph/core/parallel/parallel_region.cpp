/*
 * Routes a region's chunks to a plain loop, a query pool or oneTBB, by the pool at hand.
 */
#include "ombrel/graph/core/parallel/parallel_region.hpp"

#include <oneapi/tbb/parallel_for.h>

namespace ombrel::graph::core::parallel {

void run_chunks(QueryPool* pool, std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
  if (pool == nullptr || chunks <= 1) {
    // A chunk that throws ends this loop at once, whereas the pool runs the remaining chunks
    // before it rethrows.
    for (std::size_t i = 0; i < chunks; ++i) chunk(i);
    return;
  }
  pool->for_each_chunk(chunks, chunk);
}

void run_chunks_on_callers_pool(std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
  if (QueryPool* own = calling_thread_pool()) {
    run_chunks(own, chunks, chunk);
    return;
  }
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t i) { chunk(i); });
}

}  // namespace ombrel::graph::core::parallel
