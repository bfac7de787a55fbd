#pragma once
// Timing for benchmark figures: the median of several alternated runs of a piece of work and of
// its floor, so that both meet the same machine load.
#include <algorithm>
#include <utility>
#include <vector>

#include "best_of.hpp"

namespace bench_support {

// The median wall-clock seconds of `runs` alternated runs of `work` and of `floor`.
template <class Work, class Floor>
std::pair<double, double> alternated_medians(int runs, Work&& work, Floor&& floor) {
  std::vector<double> work_times;
  std::vector<double> floor_times;
  for (int run = 0; run < runs; ++run) {
    work_times.push_back(seconds_of(work));
    floor_times.push_back(seconds_of(floor));
  }
  const auto median = [](std::vector<double>& times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
  };
  return {median(work_times), median(floor_times)};
}

}  // namespace bench_support
