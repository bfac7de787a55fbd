#pragma once
// Timing for benchmark figures: the best of several rounds of a piece of work and of its floor,
// alternated so that both meet the same machine load.
#include <algorithm>
#include <chrono>
#include <utility>

namespace bench_support {

template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of `rounds` runs of `work` and of `floor`, in seconds.
template <class Work, class Floor>
std::pair<double, double> best_seconds(int rounds, Work&& work, Floor&& floor) {
  double best_work = 1e9;
  double best_floor = 1e9;
  for (int r = 0; r < rounds; ++r) {
    best_work = std::min(best_work, seconds_of(work));
    best_floor = std::min(best_floor, seconds_of(floor));
  }
  return {best_work, best_floor};
}

}  // namespace bench_support
