#pragma once
// A walk that leaves the processor's caches holding none of what ran before it.
#include <unistd.h>

#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_support {

// The last-level cache's size in bytes, 32 MiB where the system does not tell.
inline std::size_t last_level_cache_bytes() {
  const long bytes = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{32} << 20;
}

// Writes one byte of each cache line of a buffer three times the last-level cache, so that
// what runs next reads its code and data from memory.
inline void sweep_caches() {
  static std::vector<char> sweep(3 * last_level_cache_bytes());
  for (std::size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<char>(sweep[i] + 1);
  benchmark::DoNotOptimize(sweep.data());
  benchmark::ClobberMemory();
}

}  // namespace bench_support
